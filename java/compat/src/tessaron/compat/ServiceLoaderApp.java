package tessaron.compat;

import java.util.ArrayList;
import java.util.List;
import java.util.ServiceLoader;

/**
 * The application's own service found by ServiceLoader through the system class loader (as JDK
 * lookups do) and through the thread's context class loader (as ServiceLoader.load(S) does).
 */
public final class ServiceLoaderApp {
    public static void main(String[] args) throws InterruptedException {
        Verdict.begin();
        List<String> found = new ArrayList<>();
        for (Greeter g : ServiceLoader.load(Greeter.class, ClassLoader.getSystemClassLoader())) {
            found.add(g.greeting());
        }
        Verdict.say("system_loader_services", found.isEmpty() ? "none" : String.join(",", found));
        found.clear();
        for (Greeter g : ServiceLoader.load(Greeter.class)) {
            found.add(g.greeting());
        }
        Verdict.say("context_loader_services", found.isEmpty() ? "none" : String.join(",", found));
    }
}
