package tessaron.gu;

import java.io.File;
import java.io.IOException;
import java.util.ArrayList;
import java.util.List;
import java.util.zip.ZipFile;

/**
 * Why the application did not start, in words for its user: one sentence of cause, one of
 * what to try, and where the log is. Shown in a dialog when a display works, on standard error
 * otherwise. Only looked into once a start has failed: a good start pays for none of it except
 * the few stats of checking that the class path's files are there.
 */
final class StartProblem {
    final String title;
    final String cause;
    final String advice;

    StartProblem(String title, String cause, String advice) {
        this.title = title;
        this.cause = cause;
        this.advice = advice;
    }

    /** What is known about a start that failed; fields left null or false are unknown or absent. */
    static final class Facts {
        String appName;
        String mainClass;
        /** Class path entries that were not there when the start was made. */
        List<String> missingEntries = new ArrayList<>();
        /** Whether the main class is in one of the class path entries that are there. */
        boolean mainClassFound = true;
        /** Whether the main class names AWT or Swing classes itself. */
        boolean usesDesktop;
        /** False when this runtime, which the application runs on too, lacks java.desktop and the main class uses it. */
        boolean desktopModule = true;
        /** The display's problem ("DISPLAY is not set", the toolkit's message), null when it works. */
        String displayProblem;
        /** What main threw, when the application ran in this JVM. */
        Throwable thrown;
        /** The exit status of an application in a JVM of its own; 0 when it did not run. */
        int exitStatus;
        /** A start that could not be made at all, in the log's words. Null fields above mean no launch file was read. */
        String startError;
    }

    /**
     * The facts a failed start of mainClass on classPath can have checked afterwards: the
     * files of the class path and the main class in them. classPath null: no launch file.
     */
    static Facts about(String appName, List<String> classPath, String mainClass) {
        Facts f = new Facts();
        f.appName = appName;
        if (classPath != null) {
            f.mainClass = mainClass;
            f.missingEntries = missingEntries(classPath);
            byte[] bytes = mainClass.isEmpty() ? null : classBytes(classPath, mainClass);
            f.mainClassFound = mainClass.isEmpty() || bytes != null;
            f.usesDesktop = bytes != null && usesDesktop(bytes);
            f.desktopModule = !f.usesDesktop || runtimeHasDesktop();
        }
        return f;
    }

    /** The one place a failed start gets its cause, the first match in the order below. */
    static StartProblem classify(Facts f) {
        String title = f.appName + " could not start";
        String thrownLine = f.thrown == null ? null : firstLine(f.thrown);
        String missingClass = f.thrown == null ? null : missingClassOf(f.thrown);
        if (!f.missingEntries.isEmpty()) {
            return new StartProblem(title, f.appName + " cannot start: its file " + f.missingEntries.get(0)
                    + " is missing from the installed folder.",
                    "Reinstall " + f.appName + " by running its installer again.");
        }
        if (!f.mainClassFound) {
            return new StartProblem(title, f.appName + " cannot start: its main class " + f.mainClass
                    + " is in none of its files.",
                    "Ask the vendor of " + f.appName + " for a corrected version.");
        }
        String module = missingClass == null ? null : moduleOf(missingClass);
        if (!f.desktopModule || module != null) {
            String name = module != null ? module : "java.desktop";
            return new StartProblem(title, f.appName + " cannot start: its Java runtime lacks the module " + name
                    + (missingClass != null ? " (class " + missingClass + ")" : "") + ".",
                    "Ask the vendor of " + f.appName + " for an installer whose runtime includes " + name + ".");
        }
        if (f.displayProblem != null || isHeadless(f.thrown)) {
            return new StartProblem(title, f.appName + " cannot start: it found no X11 display ("
                    + (f.displayProblem != null ? f.displayProblem : thrownLine) + ").",
                    "Start it in a graphical session; on a Wayland session XWayland must be running.");
        }
        if (f.startError != null) {
            return new StartProblem(title, f.appName + " cannot start: " + f.startError + ".",
                    "Reinstall " + f.appName + " by running its installer again.");
        }
        return new StartProblem(title, f.appName + " stopped with an error as it started: "
                + (thrownLine != null ? thrownLine : "exit status " + f.exitStatus) + ".",
                "Send the log file to the vendor of " + f.appName + ".");
    }

    /** Class path entries of the start that are not there (a trailing "*" names a folder's jars). */
    static List<String> missingEntries(List<String> classPath) {
        List<String> missing = new ArrayList<>();
        for (String entry : classPath) {
            String path = entry.endsWith("*") ? entry.substring(0, entry.length() - 1) : entry;
            if (!path.isEmpty() && !new File(path).exists()) {
                missing.add(entry);
            }
        }
        return missing;
    }

    /** The class file of className from the first entry of classPath that holds it, or null. */
    private static byte[] classBytes(List<String> classPath, String className) {
        String name = className.replace('.', '/') + ".class";
        for (String entry : classPath) {
            File at = new File(entry);
            try {
                if (at.isDirectory()) {
                    File file = new File(at, name);
                    if (file.isFile()) {
                        return java.nio.file.Files.readAllBytes(file.toPath());
                    }
                } else if (at.isFile()) {
                    try (ZipFile jar = new ZipFile(at)) {
                        java.util.zip.ZipEntry found = jar.getEntry(name);
                        if (found != null) {
                            try (java.io.InputStream in = jar.getInputStream(found)) {
                                return in.readAllBytes();
                            }
                        }
                    }
                }
            } catch (IOException e) {
                // Not a file the JVM could read either.
            }
        }
        return null;
    }

    /**
     * Whether the class file bytes name AWT or Swing classes itself: then a display that does
     * not work is why it failed; otherwise its failure is its own, display or not.
     */
    private static boolean usesDesktop(byte[] bytes) {
        // Class names are plain ASCII in the constant pool's UTF-8 entries.
        String text = new String(bytes, java.nio.charset.StandardCharsets.ISO_8859_1);
        return text.contains("java/awt/") || text.contains("javax/swing/");
    }

    static boolean runtimeHasDesktop() {
        return ModuleLayer.boot().findModule("java.desktop").isPresent();
    }

    /**
     * Why no window can be shown here, or null when the display works. Opens the display only
     * when asked: after a failed start, or to show the problem.
     */
    static String displayProblem() {
        String display = System.getenv("DISPLAY");
        if (display == null || display.isEmpty()) {
            return "DISPLAY is not set";
        }
        if (!runtimeHasDesktop()) {
            return null;
        }
        return FailureDialog.displayProblem();
    }

    static String firstLine(Throwable e) {
        String text = e.toString();
        int nl = text.indexOf('\n');
        return nl < 0 ? text : text.substring(0, nl);
    }

    /** The class a NoClassDefFoundError anywhere in the chain names ("java/awt/Frame"), or null. */
    private static String missingClassOf(Throwable e) {
        for (Throwable t = e; t != null; t = t.getCause()) {
            if (t instanceof NoClassDefFoundError && t.getMessage() != null) {
                return t.getMessage();
            }
        }
        return null;
    }

    /**
     * The platform module a class of the platform comes from when this runtime lacks it, or
     * null: for any other class, and for a module the runtime has (the class is then missing
     * for another reason, such as a package the platform no longer carries). The application
     * runs on this runtime, in this JVM or in one of its own.
     */
    static String moduleOf(String internalName) {
        String n = internalName.replace('.', '/');
        String[][] table = {
            {"java/awt/", "java.desktop"}, {"javax/swing/", "java.desktop"}, {"javax/imageio/", "java.desktop"},
            {"java/beans/", "java.desktop"}, {"javax/sound/", "java.desktop"}, {"java/applet/", "java.desktop"},
            {"java/sql/", "java.sql"}, {"javax/sql/", "java.sql"}, {"java/net/http/", "java.net.http"},
            {"java/util/logging/", "java.logging"}, {"javax/xml/", "java.xml"}, {"org/w3c/dom/", "java.xml"},
            {"org/xml/sax/", "java.xml"}, {"java/lang/management/", "java.management"},
            {"javax/management/", "java.management"}, {"java/util/prefs/", "java.prefs"},
            {"javax/naming/", "java.naming"}, {"java/rmi/", "java.rmi"}, {"javax/script/", "java.scripting"},
            {"sun/misc/", "jdk.unsupported"},
        };
        for (String[] row : table) {
            if (n.startsWith(row[0])) {
                return ModuleLayer.boot().findModule(row[1]).isEmpty() ? row[1] : null;
            }
        }
        return null;
    }

    private static boolean isHeadless(Throwable e) {
        for (Throwable t = e; t != null; t = t.getCause()) {
            String name = t.getClass().getName();
            String message = String.valueOf(t.getMessage());
            if (name.equals("java.awt.HeadlessException") || message.contains("Can't connect to X11 window server")) {
                return true;
            }
        }
        return false;
    }

    /** The text shown and logged: cause, advice and the log's path. */
    String text() {
        return cause + "\n" + advice + "\nLog file: " + (GuLog.file != null ? GuLog.file.toString() : "none (console only)");
    }

    /**
     * Tells the user: in the log, then in a dialog when a display works (returning once it is
     * dismissed), else on standard error.
     */
    void show() {
        GuMain.say("FAILURE: " + cause + " " + advice);
        String problem = displayProblem();
        if (problem == null && runtimeHasDesktop() && FailureDialog.show(title, text())) {
            return;
        }
        String display = System.getenv("DISPLAY");
        if (problem != null && display != null && !display.isEmpty()) {
            GuMain.say("WARNING - the failure dialog cannot be shown: " + problem);
        }
        System.err.println(title + ": " + text());
        System.err.flush();
    }
}
