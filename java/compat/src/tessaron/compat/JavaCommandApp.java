package tessaron.compat;

/** sun.java.command, which tools such as jps show and some applications read back. */
public final class JavaCommandApp {
    public static void main(String[] args) throws InterruptedException {
        Verdict.begin();
        Verdict.say("sun.java.command", System.getProperty("sun.java.command"));
    }
}
