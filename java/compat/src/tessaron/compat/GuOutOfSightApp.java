package tessaron.compat;

import java.util.ArrayList;
import java.util.List;

/**
 * Nothing of the component that started the application is in its way: none of its classes can
 * be loaded, and no thread but the application's own keeps the JVM alive.
 */
public final class GuOutOfSightApp {
    public static void main(String[] args) throws InterruptedException {
        Verdict.begin();
        Verdict.say("system_loader_sees_gu", Verdict.yesNo(loads(ClassLoader.getSystemClassLoader())));
        Verdict.say("own_loader_sees_gu", Verdict.yesNo(loads(GuOutOfSightApp.class.getClassLoader())));
        List<String> others = new ArrayList<>();
        for (Thread t : Thread.getAllStackTraces().keySet()) {
            if (!t.isDaemon() && t != Thread.currentThread()) {
                others.add(t.getName());
            }
        }
        others.sort(null);
        Verdict.say("other_non_daemon_threads", others.isEmpty() ? "none" : String.join(",", others));
    }

    private static boolean loads(ClassLoader loader) {
        try {
            Class.forName("tessaron.gu.GuMain", false, loader);
            return true;
        } catch (ClassNotFoundException e) {
            return false;
        }
    }
}
