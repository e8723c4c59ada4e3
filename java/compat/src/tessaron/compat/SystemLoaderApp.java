package tessaron.compat;

/** Whether the system class loader is the one that loaded the application, as "java -cp" has it. */
public final class SystemLoaderApp {
    public static void main(String[] args) throws InterruptedException {
        Verdict.begin();
        ClassLoader system = ClassLoader.getSystemClassLoader();
        Verdict.say("system_loader_loaded_app", Verdict.yesNo(SystemLoaderApp.class.getClassLoader() == system));
        boolean sees;
        try {
            sees = system.loadClass(SystemLoaderApp.class.getName()) == SystemLoaderApp.class;
        } catch (ClassNotFoundException e) {
            sees = false;
        }
        Verdict.say("system_loader_sees_app", Verdict.yesNo(sees));
        Verdict.say("java.class.path", System.getProperty("java.class.path"));
    }
}
