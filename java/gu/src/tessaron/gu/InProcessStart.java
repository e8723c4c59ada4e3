package tessaron.gu;

import java.io.IOException;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.net.MalformedURLException;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;

/**
 * Starts the application in the JVM this component already runs in, which saves the start of
 * a second JVM on every launch. Only an application whose launch file asks for it ("Same JVM")
 * and that asks for nothing this JVM lacks is started this way: no "Must Fork" flag, no JVM
 * options other than system properties, and no more heap than this JVM has. Its classes get a
 * loader of their own whose parent is the platform loader, so none of this component's classes
 * or libraries can shadow the application's own.
 *
 * Such a start is not what "java -cp" gives: the system class loader stays this component's
 * (so it does not see the application's classes or resources, and the JDK finds no protocol
 * handler or system-loader service of the application), java.library.path was fixed when this
 * JVM started, and sun.java.command names this component. That is why the application has to
 * ask for it.
 */
final class InProcessStart {
    private static final long MB = 1024 * 1024;

    private final String appName;
    private final String mainClass;
    private final Method main;
    private final ClassLoader loader;
    private final List<String> classPath;
    private final List<String> properties;
    private final String[] args;

    private InProcessStart(String appName, String mainClass, Method main, ClassLoader loader, List<String> classPath,
            List<String> properties, String[] args) {
        this.appName = appName;
        this.mainClass = mainClass;
        this.main = main;
        this.loader = loader;
        this.classPath = classPath;
        this.properties = properties;
        this.args = args;
    }

    /**
     * Why the application needs a JVM of its own, or null when it can run in this one.
     * ownMaxHeapMb is this JVM's -Xmx from its own launch file, 0 when it has none.
     */
    static String forkReason(LaunchFile app, long ownMaxHeapMb) {
        if (app.mustFork) {
            return "its launch file asks for a process of its own";
        }
        if (!app.sameJvm) {
            return "its launch file does not ask for the same JVM";
        }
        for (String option : app.jvmOptions) {
            if (!option.startsWith("-D") || option.length() < 3) {
                return "its JVM option " + option + " can only be given to a new JVM";
            }
        }
        long heapMb = ownMaxHeapMb > 0 ? ownMaxHeapMb : Runtime.getRuntime().maxMemory() / MB;
        long wanted = Math.max(app.jvmMem, app.jvmStack);
        if (wanted > heapMb) {
            return "it asks for " + wanted + " MB of heap and this JVM has " + heapMb + " MB";
        }
        return null;
    }

    /**
     * Finds the main class and its main method without running anything of the application
     * (not even its static initialisers), so that a broken install is reported here, as a start
     * that failed, rather than after this component has handed over.
     */
    static InProcessStart prepare(LaunchFile app, String mainClass, Path appFolder, Path propsFile,
            List<String> forwarded, String appName) throws GuMain.StartFailure {
        List<String> elements = GuMain.classPathOf(app, appFolder);
        List<URL> urls = new ArrayList<>();
        for (String element : elements) {
            try {
                urls.add(Paths.get(element).toUri().toURL());
            } catch (MalformedURLException e) {
                throw new GuMain.StartFailure(GuMain.EXIT_START, "class path entry " + element + ": " + e);
            }
        }
        URLClassLoader loader = new URLClassLoader(appName, urls.toArray(new URL[0]),
                ClassLoader.getPlatformClassLoader());
        Method main;
        try {
            Class<?> type = Class.forName(mainClass, false, loader);
            main = type.getMethod("main", String[].class);
        } catch (ClassNotFoundException | NoClassDefFoundError e) {
            close(loader);
            throw new GuMain.StartFailure(GuMain.EXIT_START, "cannot find main class " + mainClass + " in "
                    + String.join(":", elements) + ": " + e);
        } catch (NoSuchMethodException | LinkageError e) {
            close(loader);
            throw new GuMain.StartFailure(GuMain.EXIT_START, "main class " + mainClass
                    + " has no usable main(String[]): " + e);
        }
        if (!Modifier.isStatic(main.getModifiers()) || main.getReturnType() != void.class) {
            close(loader);
            throw new GuMain.StartFailure(GuMain.EXIT_START, "main class " + mainClass
                    + " has no public static void main(String[])");
        }
        // The JVM's launcher runs a public main of a class that is not public; so does this.
        try {
            main.setAccessible(true);
        } catch (RuntimeException e) {
            close(loader);
            throw new GuMain.StartFailure(GuMain.EXIT_START, "cannot call main of " + mainClass + ": " + e);
        }
        List<String> properties = GuMain.startOptions(app, appFolder, propsFile);
        return new InProcessStart(appName, mainClass, main, loader, elements, properties,
                GuMain.applicationArgs(app, forwarded).toArray(new String[0]));
    }

    /** The class path entries the application runs with. */
    List<String> classPath() {
        return classPath;
    }

    String mainClass() {
        return mainClass;
    }

    /**
     * Runs the application's main on the calling thread, as the JVM's own launcher would: the
     * system properties of its launch file first, its loader as the thread's context loader.
     * What main throws is thrown on, so an application that fails ends the JVM with the status
     * and the report it would have had on a JVM of its own.
     */
    void run() throws Throwable {
        for (String option : properties) {
            int eq = option.indexOf('=');
            if (eq < 0) {
                System.setProperty(option.substring(2), "");
            } else {
                System.setProperty(option.substring(2, eq), option.substring(eq + 1));
            }
        }
        System.setProperty("java.class.path", String.join(":", classPath));
        Thread.currentThread().setContextClassLoader(loader);
        GuMain.say("Handing over to " + appName + " in this JVM");
        try {
            main.invoke(null, (Object) args);
        } catch (InvocationTargetException e) {
            throw e.getCause();
        }
    }

    private static void close(URLClassLoader loader) {
        try {
            loader.close();
        } catch (IOException e) {
            // Nothing was loaded through it that could still need it.
        }
    }
}
