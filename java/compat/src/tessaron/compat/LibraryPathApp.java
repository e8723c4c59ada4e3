package tessaron.compat;

/** A JNI library loaded by name from java.library.path, as the JVM options set it. */
public final class LibraryPathApp {
    private static native int answer();

    public static void main(String[] args) throws InterruptedException {
        Verdict.begin();
        try {
            System.loadLibrary("tessaroncompat");
            Verdict.say("jni", answer());
        } catch (UnsatisfiedLinkError e) {
            Verdict.say("jni", "not loaded");
        }
    }
}
