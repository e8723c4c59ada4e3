package tessaron.gu;

import java.io.IOException;
import java.nio.file.Path;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.TimeUnit;

/**
 * The classes a launch file names for the steps around an install: the post-install class
 * after each version is installed (the first install and every update), the class on update
 * after an update. Each runs once per version, before the version's first start, on the
 * application's runtime with its class path in a JVM of its own, for a bounded time. A step
 * that fails is logged and shown, but the installed version stays and still starts.
 */
final class Lifecycle {
    // How long one step may take before it is ended.
    static long boundMs() {
        return Long.getLong("tessaron.gu.lifecycleMs", 60_000);
    }

    private static StartProblem failed;

    /** Runs the steps of the version c when its launch file names any and they have not run yet. */
    static void runFor(LaunchFile app, VersionFolders.Candidate c, Path propsFile, String appName) {
        // The builder writes the main class as the class on update when none is given: that
        // one is the start that follows anyway, not a step of its own.
        String onUpdateClass = app.classOnUpdate.equals(app.mainClass) ? "" : app.classOnUpdate;
        if (app.postInstallClass.isEmpty() && onUpdateClass.isEmpty() || VersionFolders.lifecycleDone(c.folder)) {
            return;
        }
        boolean update = !onUpdateClass.isEmpty() && isUpdate(c, appName);
        String problem = null;
        if (!app.postInstallClass.isEmpty()) {
            problem = step("post-install class", app.postInstallClass, app, c.folder, propsFile);
        }
        if (update) {
            String onUpdate = step("class on update", onUpdateClass, app, c.folder, propsFile);
            problem = problem != null ? problem : onUpdate;
        }
        // Once per version, whatever the outcome: a step that fails would fail again on every start.
        VersionFolders.markLifecycleDone(c.folder, problem == null ? "ran" : problem);
        if (problem != null && failed == null) {
            failed = new StartProblem(appName + " could not finish its installation",
                    appName + " could not finish installing version " + c.version + ": its " + problem + ".",
                    appName + " starts anyway; if something is missing, send the log file to its vendor.");
        }
    }

    /** An update when another version of the application is installed beside c. */
    private static boolean isUpdate(VersionFolders.Candidate c, String appName) {
        try {
            for (VersionFolders.Candidate other : VersionFolders.list(c.folder.getParent(), appName)) {
                if (other.version != c.version) {
                    return true;
                }
            }
        } catch (IOException e) {
            GuMain.say("WARNING - cannot list " + c.folder.getParent() + ": " + e);
        }
        return false;
    }

    /** Runs className as the step what; null when it ended with status 0, else how it failed. */
    private static String step(String what, String className, LaunchFile app, Path folder, Path propsFile) {
        // The launch file's extra arguments are the main class's, not a step's.
        List<String> command = GuMain.buildCommand(app, className, folder, propsFile, Collections.<String>emptyList());
        long bound = boundMs();
        GuMain.say("Running the " + what + " " + className + " (at most " + bound + " ms)");
        ProcessBuilder builder = new ProcessBuilder(command).inheritIO();
        Path log = GuLog.file;
        if (log != null) {
            // What a step prints belongs with the installation's story, not on the terminal of
            // whoever started the application; a bounded step prints a bounded amount.
            System.out.flush();
            builder.redirectOutput(ProcessBuilder.Redirect.appendTo(log.toFile()));
            builder.redirectError(ProcessBuilder.Redirect.appendTo(log.toFile()));
        }
        Process process;
        try {
            process = builder.start();
        } catch (IOException e) {
            return report(what + " " + className + " could not be started (" + e + ")");
        }
        try {
            if (!process.waitFor(bound, TimeUnit.MILLISECONDS)) {
                process.destroyForcibly();
                process.waitFor();
                return report(what + " " + className + " did not finish within " + bound + " ms and was ended");
            }
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            process.destroyForcibly();
            return report(what + " " + className + " was interrupted");
        }
        if (process.exitValue() != 0) {
            return report(what + " " + className + " exited with status " + process.exitValue());
        }
        GuMain.say("The " + what + " " + className + " finished");
        return null;
    }

    private static String report(String problem) {
        GuMain.say("ERROR: the " + problem);
        return problem;
    }

    /**
     * Shows a failed step once the application has been started: after it here, or beside an
     * application that is about to run in this JVM.
     */
    static void showFailure() {
        final StartProblem problem = failed;
        if (problem == null) {
            return;
        }
        failed = null;
        if (GuMain.handover == null) {
            problem.show();
            return;
        }
        new Thread(new Runnable() {
            @Override
            public void run() {
                problem.show();
            }
        }, "tessaron-step-failure").start();
    }

    private Lifecycle() {
    }
}
