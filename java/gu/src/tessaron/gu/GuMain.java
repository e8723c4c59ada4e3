package tessaron.gu;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.TimeUnit;

/**
 * The DedarurAvuzuvo: the component the native launcher always starts. It finds the newest
 * installed version of the application next to its own version folder and starts it on the
 * Java runtime it runs on, as a process of its own, which it does not wait for; or in this JVM
 * when the application's launch file asks for that and for nothing a new JVM would need
 * (InProcessStart).
 *
 * Command line: GuMain <launch-properties file> [arguments for the application...]
 * Properties read: tsstat_app_name (the application), tsstat_app_dir (this component's own
 * version folder; its parent is the master folder), tsstat_update_url (or tsdyna_update_url
 * when the static one is "D") and tsstat_tssig_public_key (the key updates must be signed with).
 *
 * Exit statuses: 0 application started, 2 bad command line or properties, 3 no application
 * installed, 4 unreadable application launch file, 5 the application could not be started,
 * 6 the user cancelled the first install (nothing was started; no failure is shown);
 * an application in a JVM of its own that ends with an error within watchMs of its start
 * (and no older version left to fall back on) gives its own status. An application started
 * in this JVM ends it with its own status. Every failure but a bad command line is also told
 * to the user (StartProblem) and logged in this component's log file (GuLog).
 */
public final class GuMain {
    static final int EXIT_USAGE = 2;
    static final int EXIT_NO_APP = 3;
    static final int EXIT_LAUNCH_FILE = 4;
    static final int EXIT_START = 5;
    static final int EXIT_CANCELLED = 6;
    // How long a start with an installed version waits for the update before it starts. 0 (the
    // default): it never waits, and the update runs in the background after the start, its
    // version used from the next start. A vendor who wants a quick update used at once may
    // set a bound; a slow server never holds the start up for longer.
    static long startBoundMs;
    // How long one request of the update check may take to answer.
    static long checkMs;
    // How long a newly installed version is watched before it counts as started well.
    static long watchMs;
    // How long a first start waits for the application to arrive from the update URL.
    static long firstInstallMs;
    // How long the DedarurAvuzuvo stays to finish a background update after the start.
    static long updateMs;
    // How long a new version's compatibility class may take to answer; one that hangs
    // must not hold the start up for good.
    static long compatMs;
    // How long the class list of a first start is recorded when the application runs on.
    static long classListMs;
    // The compatibility class's status that declares the runtime fit, as the launcher reads it.
    static final int COMPATIBLE = 72;

    // This JVM's -Xmx in megabytes from its own launch file; 0 when it sets none.
    static long ownMaxHeapMb;
    // Set once the first start's progress window has (or may have) started the desktop
    // toolkit in this JVM: settings an application makes before its own first use of it
    // would come too late here.
    static volatile boolean desktopStarted;
    // Set when the application is to run in this JVM once run has done its part.
    static InProcessStart handover;
    // The application's name once it is known, for the words a user sees when it fails.
    static String handoverApp;
    // The last failed start, looked into only when no version started; null while none failed.
    static FailedStart failure;

    public static void main(String[] args) throws Throwable {
        int status = run(args);
        if (handover != null) {
            // From here the application owns the JVM: it ends when the application's last
            // thread does, or when the application exits.
            GuLog.handOver();
            try {
                warm.join();
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            long handedOver = System.nanoTime();
            try {
                handover.run();
            } catch (Throwable e) {
                // As for an application in a JVM of its own: what fails soon after the start is
                // told, what fails later is the application's own to report.
                if (System.nanoTime() - handedOver <= TimeUnit.MILLISECONDS.toNanos(watchMs)) {
                    StartProblem.Facts f = StartProblem.about(handoverApp, handover.classPath(),
                            handover.mainClass());
                    f.thrown = e;
                    StartProblem.classify(f).show();
                }
                throw e;
            }
            return;
        }
        System.exit(status);
    }

    static int run(String[] args) {
        warmProcessStart();
        GuLog.begin();
        say("DedarurAvuzuvo started on Java " + System.getProperty("java.version")
                + " (" + System.getProperty("java.home") + ")");
        try {
            if (args.length < 1) {
                throw new StartFailure(EXIT_USAGE, "no launch-properties file given on the command line");
            }
            Path propsFile = Paths.get(args[0]);
            LaunchProperties props = readProperties(propsFile);
            Installation at = locate(props);
            handoverApp = at.appName;
            // This user's logs go where their markers go, as the launcher's do.
            GuLog.start(VersionFolders.chooseMarkerPlace(at.master, propsFile.toAbsolutePath().getParent())
                    .resolve("logs"));
            configure(at.ownDir.resolve(LaunchFile.FILE_NAME));
            say("Application name: " + at.appName);
            say("Own folder: " + at.ownDir);
            say("Master folder: " + at.master);
            Runtimes.locate(at.master, props.getStatic("jre_name"));
            UpdateTask update = UpdateTask.prepare(props, at.master, at.appName);
            List<VersionFolders.Candidate> good = versionsToStart(update, at);
            int status = startWithRollback(good, propsFile, Arrays.asList(args).subList(1, args.length),
                    at.appName);
            if (handover == null) {
                // After the watch rather than while the application's JVM comes up, which it
                // would only slow on a machine with few cores.
                GuLog.prune();
            }
            if (status != 0 && failure != null) {
                StartProblem.classify(failure.facts(at.appName)).show();
            }
            Lifecycle.showFailure();
            finishUpdateAfterStart(update, at.master, at.appName);
            return status;
        } catch (StartFailure e) {
            if (e.status == EXIT_CANCELLED) {
                // The user's own choice: no failure to tell.
                say(e.getMessage());
                return e.status;
            }
            int status = fail(e.status, e.getMessage());
            if (e.status != EXIT_USAGE) {
                StartProblem.Facts f = StartProblem.about(handoverApp, null, null);
                f.startError = e.getMessage();
                StartProblem.classify(f).show();
            }
            return status;
        }
    }

    /**
     * Most starts end in a new process for the application, and the JDK's first one sets up its
     * launch machinery (method handles, the reaper's executor) on the way: a dozen milliseconds
     * on the start's path. On another core they cost it nothing while this one finds what to start.
     */
    static void warmProcessStart() {
        warm = new Thread(new Runnable() {
            @Override
            public void run() {
                try {
                    Class.forName("java.lang.ProcessImpl", true, null);
                    Class.forName("java.lang.ProcessHandleImpl", true, null);
                } catch (ClassNotFoundException | LinkageError e) {
                    // Another JDK's classes: the first start sets them up as it always did.
                }
            }
        }, "tessaron-warm-up");
        warm.setDaemon(true);
        warm.start();
    }

    /** The warm-up's thread: done before an application gets this JVM, which then holds none of ours. */
    static Thread warm;

    /** Where this component runs: the application's name, its own folder and the master folder. */
    static final class Installation {
        final String appName;
        final Path ownDir;
        final Path master;

        Installation(String appName, Path ownDir, Path master) {
            this.appName = appName;
            this.ownDir = ownDir;
            this.master = master;
        }
    }

    static LaunchProperties readProperties(Path propsFile) throws StartFailure {
        say("Launch properties file: " + propsFile);
        try {
            LaunchProperties props = LaunchProperties.read(propsFile);
            say("Read " + props.size() + " launch properties");
            return props;
        } catch (IOException e) {
            throw new StartFailure(EXIT_USAGE, "cannot read launch properties " + propsFile + ": " + e);
        }
    }

    static Installation locate(LaunchProperties props) throws StartFailure {
        String appName = props.getStatic("app_name");
        if (appName == null || appName.isEmpty()) {
            throw new StartFailure(EXIT_USAGE, "launch properties carry no tsstat_app_name");
        }
        String ownDir = props.getStatic("app_dir");
        if (ownDir == null || ownDir.isEmpty()) {
            throw new StartFailure(EXIT_USAGE, "launch properties carry no tsstat_app_dir");
        }
        Path master = Paths.get(ownDir).toAbsolutePath().normalize().getParent();
        if (master == null) {
            throw new StartFailure(EXIT_USAGE, "own folder " + ownDir + " has no parent folder");
        }
        return new Installation(appName, Paths.get(ownDir), master);
    }

    /**
     * The installed versions that may start, newest first, once the update has had its say: a
     * first start waits for the first install from the update URL; a later one does not wait
     * (the update begins after the start), or only up to startBoundMs when that is set.
     */
    static List<VersionFolders.Candidate> versionsToStart(UpdateTask update, Installation at) throws StartFailure {
        Path master = at.master;
        String appName = at.appName;
        List<VersionFolders.Candidate> good;
        try {
            good = goodVersions(master, appName);
            if (update != null) {
                if (good.isEmpty()) {
                    say("No version of " + appName + " is installed yet: waiting up to " + firstInstallMs
                            + " ms for the first install from the update URL");
                    update.beginInFront(true);
                    if (FirstInstallWait.cancelled(update, appName, at.ownDir, firstInstallMs)) {
                        throw new StartFailure(EXIT_CANCELLED, "Cancelled by the user while " + appName
                                + " was being installed; it was not started, and the next start goes on"
                                + " with what was downloaded");
                    }
                    good = goodVersions(master, appName);
                } else if (startBoundMs > 0) {
                    update.beginInFront(false);
                    if (!update.appDecidedWithin(startBoundMs)) {
                        say("Update: not finished within " + startBoundMs
                                + " ms; starting the installed version while it goes on");
                    }
                    good = goodVersions(master, appName);
                }
            }
        } catch (IOException e) {
            throw new StartFailure(EXIT_NO_APP, "cannot list master folder " + master + ": " + e);
        }
        if (good.isEmpty()) {
            throw new StartFailure(EXIT_NO_APP, "no installed version of " + appName + " in " + master
                    + " (expected a folder Tessaron-" + appName + "-<version>-complete with a "
                    + LaunchFile.FILE_NAME + " file)");
        }
        say("Newest application folder: " + good.get(0).folder.getFileName() + " (version " + good.get(0).version
                + ")");
        return good;
    }

    /**
     * Lets the update finish: here, or beside an application that is about to run on this
     * thread. The JVM stays for it once the application is done, as this component's own
     * process does when the application has a JVM of its own; an application that exits the
     * JVM ends it, and it continues on a later start.
     */
    static void finishUpdateAfterStart(UpdateTask update, Path master, String appName) {
        if (handover == null) {
            if (update != null) {
                finishUpdate(update, master, appName);
            }
            return;
        }
        // A plain Runnable rather than a lambda, for the reason given in VersionFolders.
        new Thread(new Runnable() {
            @Override
            public void run() {
                // Here rather than before the hand-over, which it would only delay.
                GuLog.prune();
                if (update != null) {
                    finishUpdate(update, master, appName);
                }
            }
        }, "tessaron-update-finish").start();
    }

    static void finishUpdate(UpdateTask update, Path master, String appName) {
        update.beginBehind();
        update.await(updateMs);
        VersionFolders.removeOld(master, appName);
        String jreName = update.runtimeName();
        if (jreName != null) {
            // The runtime this JVM runs on stays: a start on it may still roll back to it.
            VersionFolders.removeOld(master, jreName, Runtimes.JAVA, Runtimes.ownHome());
        }
    }

    /**
     * The bounds of this component, from the "-Dtessaron.gu." options of its own launch file
     * (the launcher leaves a launch file's JVM options off the command line) or from the
     * system properties, with defaults.
     */
    static void configure(Path ownLaunchFile) {
        try {
            LaunchFile own = LaunchFile.read(ownLaunchFile);
            ownMaxHeapMb = Math.max(0, own.jvmMem);
            for (String option : own.jvmOptions) {
                int eq = option.indexOf('=');
                if (option.startsWith("-Dtessaron.gu.") && eq > 0) {
                    System.setProperty(option.substring(2, eq), option.substring(eq + 1));
                }
            }
        } catch (IOException e) {
            say("Cannot read own launch file " + ownLaunchFile + ": " + e + "; using the default bounds");
        }
        startBoundMs = Long.getLong("tessaron.gu.startBoundMs", 0);
        checkMs = Long.getLong("tessaron.gu.checkMs", 3000);
        watchMs = Long.getLong("tessaron.gu.watchMs", 5000);
        firstInstallMs = Long.getLong("tessaron.gu.firstInstallMs", 600_000);
        updateMs = Long.getLong("tessaron.gu.updateMs", 600_000);
        compatMs = Long.getLong("tessaron.gu.compatMs", 10_000);
        classListMs = Long.getLong("tessaron.gu.classListMs", 30_000);
    }

    /** Installed versions that may start, newest first; bad ones are named in the log. */
    static List<VersionFolders.Candidate> goodVersions(Path master, String appName) throws IOException {
        List<VersionFolders.Candidate> good = new ArrayList<>();
        for (VersionFolders.Candidate c : VersionFolders.list(master, appName)) {
            if (c.bad) {
                say("Skipping " + c.folder.getFileName() + " (version " + c.version
                        + "): it failed to start before and stays skipped until a newer version is installed");
            } else {
                say("Found " + c.folder.getFileName() + " (version " + c.version + ")");
                good.add(c);
            }
        }
        good.sort(VersionFolders.NEWEST_FIRST);
        return good;
    }

    /**
     * Starts the newest good version. A version that has not yet proved itself is judged while
     * an older good version exists: first its compatibility class, when its launch file names
     * one, must declare the runtime fit; then it is watched for watchMs. When the class says
     * no, or the version exits with an error status in that time, it is marked bad and the
     * next older version starts instead. A version that keeps running, or ends normally, is
     * marked as proven and never judged again.
     */
    static int startWithRollback(List<VersionFolders.Candidate> good, Path propsFile, List<String> forwarded,
            String appName) {
        int status = EXIT_START;
        for (int i = 0; i < good.size(); i++) {
            VersionFolders.Candidate c = good.get(i);
            VersionFolders.Candidate older = i + 1 < good.size() ? good.get(i + 1) : null;
            boolean appJudged = older != null && !VersionFolders.isProven(c.folder);
            // A new runtime is judged by the application's start on it, whichever version starts.
            boolean runtimeJudged = Runtimes.judged();
            boolean judged = appJudged || runtimeJudged;
            // Read once for the check, the choice of JVM and the start; a file that cannot be
            // read is reported as the start's failure.
            LaunchFile app = null;
            StartFailure unreadable = null;
            try {
                app = readLaunchFile(c.folder);
            } catch (StartFailure e) {
                unreadable = e;
            }
            if (appJudged && app != null && refusedByItsCompatibilityClass(app, c, older, propsFile, forwarded)) {
                continue;
            }
            if (app != null) {
                Lifecycle.runFor(app, c, propsFile, appName);
            }
            say("Starting version " + c.version + " (" + c.folder.getFileName() + ")");
            try {
                if (unreadable != null) {
                    throw unreadable;
                }
                int exit = judged ? startJudged(app, c, appJudged ? older : null, propsFile, forwarded, appName)
                        : startUnjudged(app, c.folder, propsFile, forwarded, appName);
                if (exit == STARTED_WELL) {
                    return 0;
                }
                failure = new FailedStart(app, c.folder, exit, null);
                if (runtimeJudged) {
                    // The runtime is blamed, not the version: it starts again on the previous runtime.
                    Runtimes.rollBack(exit, c);
                    status = exit;
                    i--;
                    continue;
                }
                Runtimes.failedAgain(c, exit);
                if (!judged) {
                    // A proven version (or the only one) is not rolled back: its failure is told as it is.
                    return exit;
                }
                status = exit;
            } catch (StartFailure e) {
                status = fail(e.status, e.getMessage());
                failure = new FailedStart(app, c.folder, 0, e.getMessage());
            }
        }
        return status;
    }

    /** startJudged's answer for a version that started well (an exit status is never this). */
    static final int STARTED_WELL = Integer.MIN_VALUE;

    /** True (the version marked bad, the rollback logged) when its compatibility class refuses the runtime. */
    static boolean refusedByItsCompatibilityClass(LaunchFile app, VersionFolders.Candidate c,
            VersionFolders.Candidate older, Path propsFile, List<String> forwarded) {
        String refusal = compatibilityRefusal(app, c.folder, propsFile, forwarded);
        if (refusal == null) {
            return false;
        }
        VersionFolders.markBad(c.folder, "its compatibility class " + refusal);
        say("ROLLBACK: version " + c.version + ": its compatibility class " + refusal
                + "; marked bad and skipped until a newer version is installed; starting version " + older.version);
        return true;
    }

    /**
     * A version that is not judged runs in this JVM when it asks for that and can, else in one
     * of its own, which is watched for watchMs so that an error before its first window reaches
     * the user: STARTED_WELL, or the status it ended with.
     */
    static int startUnjudged(LaunchFile app, Path folder, Path propsFile, List<String> forwarded, String appName)
            throws StartFailure {
        handover = prepareInProcess(app, folder, propsFile, forwarded, appName);
        if (handover != null) {
            return STARTED_WELL;
        }
        Process process = start(app, folder, propsFile, forwarded, appName);
        try {
            if (!process.waitFor(watchMs, TimeUnit.MILLISECONDS) || process.exitValue() == 0) {
                return STARTED_WELL;
            }
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            return STARTED_WELL;
        }
        say("ERROR: " + appName + " exited with status " + process.exitValue() + " within " + watchMs + " ms");
        return process.exitValue();
    }

    /**
     * A start that failed: the version's launch file (null when unreadable), its folder, and
     * the status it ended with or why it could not be made. Looked into (jars read, the
     * display tried) only when it is the failure the user is told of.
     */
    static final class FailedStart {
        final LaunchFile app;
        final Path folder;
        final int exit;
        final String startError;

        FailedStart(LaunchFile app, Path folder, int exit, String startError) {
            this.app = app;
            this.folder = folder;
            this.exit = exit;
            this.startError = startError;
        }

        StartProblem.Facts facts(String appName) {
            StartProblem.Facts f = StartProblem.about(appName, app == null ? null : classPathOf(app, folder),
                    app == null ? null : app.mainClass);
            if (startError != null) {
                f.startError = startError;
                return f;
            }
            f.exitStatus = exit;
            if (f.missingEntries.isEmpty() && f.mainClassFound && f.desktopModule && f.usesDesktop) {
                f.displayProblem = StartProblem.displayProblem();
            }
            return f;
        }
    }

    /**
     * Starts a version judged for rollback in a JVM of its own, so its exit status can be seen,
     * and watches it for watchMs: STARTED_WELL (marked as proven) when it keeps running or ends
     * normally, or when the watch is interrupted; otherwise its exit status (marked bad).
     */
    static int startJudged(LaunchFile app, VersionFolders.Candidate c, VersionFolders.Candidate older,
            Path propsFile, List<String> forwarded, String appName) throws StartFailure {
        say("Starting " + appName + " in a JVM of its own: " + (older != null ? "version " + c.version
                : "the runtime") + " is judged for rollback");
        Process process = start(app, c.folder, propsFile, forwarded, appName);
        try {
            if (!process.waitFor(watchMs, TimeUnit.MILLISECONDS) || process.exitValue() == 0) {
                Runtimes.startedWell();
                if (older != null) {
                    boolean marked = VersionFolders.markProven(c.folder);
                    say("Version " + c.version + " started well (" + (process.isAlive() ? "running after "
                            + watchMs + " ms" : "ended normally") + ")"
                            + (marked ? "; marked as proven" : "; the proven marker could not be written"));
                }
                return STARTED_WELL;
            }
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            return STARTED_WELL;
        }
        int exit = process.exitValue();
        if (older == null || Runtimes.judged()) {
            // The runtime's failure, for startWithRollback to roll back.
            return exit;
        }
        VersionFolders.markBad(c.folder, "exited with status " + exit + " within " + watchMs + " ms");
        say("ROLLBACK: version " + c.version + " exited with status " + exit + " within " + watchMs
                + " ms; marked bad and skipped until a newer version is installed; starting version "
                + older.version);
        return exit;
    }

    /**
     * Runs the compatibility class of the version in folder on this runtime, the way the
     * launcher does: the application's command line with that class in the main class's place.
     * Null when it declares the runtime fit (status 72), the launch file names no such class or
     * the check was interrupted; otherwise how it failed.
     */
    static String compatibilityRefusal(LaunchFile app, Path folder, Path propsFile, List<String> forwarded) {
        if (app.compatibilityClass.isEmpty()) {
            return null;
        }
        say("Checking the runtime with compatibility class " + app.compatibilityClass);
        List<String> command = buildCommand(app, app.compatibilityClass, folder, propsFile,
                applicationArgs(app, forwarded));
        Process process;
        try {
            process = new ProcessBuilder(command).inheritIO().start();
        } catch (IOException e) {
            return "could not be started: " + e;
        }
        try {
            if (!process.waitFor(compatMs, TimeUnit.MILLISECONDS)) {
                process.destroyForcibly();
                process.waitFor();
                return app.compatibilityClass + " did not answer within " + compatMs + " ms";
            }
        } catch (InterruptedException e) {
            // Not the version's fault: it starts unjudged rather than being marked bad.
            Thread.currentThread().interrupt();
            process.destroyForcibly();
            say("Compatibility check interrupted; not judging this version");
            return null;
        }
        int exit = process.exitValue();
        if (exit == COMPATIBLE) {
            say("Compatibility class " + app.compatibilityClass + " declares the runtime fit");
            return null;
        }
        return app.compatibilityClass + " exited with status " + exit + " (" + COMPATIBLE + " means compatible)";
    }

    /** Thrown by start with the exit status that its failure maps to. */
    static final class StartFailure extends Exception {
        private static final long serialVersionUID = 1L;
        final int status;

        StartFailure(int status, String message) {
            super(message);
            this.status = status;
        }
    }

    /** The launch file of the version in folder. */
    static LaunchFile readLaunchFile(Path folder) throws StartFailure {
        Path launchPath = folder.resolve(LaunchFile.FILE_NAME);
        try {
            return LaunchFile.read(launchPath);
        } catch (IOException e) {
            throw new StartFailure(EXIT_LAUNCH_FILE, "cannot read launch file " + launchPath + ": " + e);
        }
    }

    /**
     * The start of the application in this JVM, or null (with the reason logged) when it needs
     * a JVM of its own. A launch file that names no main class is left to the forked start to
     * report.
     */
    static InProcessStart prepareInProcess(LaunchFile app, Path folder, Path propsFile, List<String> forwarded,
            String appName) throws StartFailure {
        if (app.mainClass.isEmpty()) {
            return null;
        }
        String reason = Runtimes.switched() ? "this JVM's runtime was rolled back"
                : InProcessStart.forkReason(app, ownMaxHeapMb);
        if (reason == null && desktopStarted) {
            reason = "this once, as the progress window has started the desktop toolkit in this JVM"
                    + " before the application could make its own settings for it";
        }
        if (reason != null) {
            say("Starting " + appName + " in a JVM of its own: " + reason);
            return null;
        }
        say("Launch file format " + app.formatVersion + ", main class " + app.mainClass + ", started in this JVM");
        return InProcessStart.prepare(app, app.mainClass, folder, propsFile, forwarded, appName);
    }

    static Process start(LaunchFile app, Path folder, Path propsFile, List<String> forwarded, String appName)
            throws StartFailure {
        if (app.mainClass.isEmpty()) {
            throw new StartFailure(EXIT_LAUNCH_FILE, "launch file " + folder.resolve(LaunchFile.FILE_NAME)
                    + " names no main class");
        }
        say("Launch file format " + app.formatVersion + ", main class " + app.mainClass);

        List<String> command = buildCommand(app, app.mainClass, folder, propsFile, applicationArgs(app, forwarded));
        // Class data is made for this JVM's runtime only.
        ClassData classData = Runtimes.switched() ? null : ClassData.forStart(appName, folder, app);
        if (classData != null) {
            // After the class path, before the application's own options, so one of those still decides.
            command.addAll(command.indexOf("-cp") + 2, classData.options);
        }
        for (int i = 0; i < command.size(); i++) {
            say("Argument " + i + ": " + command.get(i));
        }
        Process process;
        try {
            process = new ProcessBuilder(command).inheritIO().start();
        } catch (IOException e) {
            if (classData != null && classData.recording()) {
                classData.abandon();
            }
            throw new StartFailure(EXIT_START, "cannot start " + command.get(0) + ": " + e);
        }
        say("Started " + appName + " (pid " + process.pid() + ")");
        if (classData != null && classData.recording()) {
            classData.makeAfter(process.pid(), String.join(":", classPathOf(app, folder)), classListMs);
        }
        return process;
    }

    /**
     * The application's command line, shaped like the one the native launcher builds: the
     * runtime's java, the heap options, the class path of entries relative to the
     * application folder, the application's JVM options, the class to run and its arguments.
     * The launch-properties path travels as a system property so the application's own
     * arguments stay exactly as given.
     */
    static List<String> buildCommand(LaunchFile app, String mainClass, Path appFolder, Path propsFile,
            List<String> arguments) {
        List<String> command = new ArrayList<>();
        command.add(Runtimes.java());
        if (app.jvmMem > 0) {
            command.add("-Xmx" + app.jvmMem + "m");
        }
        if (app.jvmStack > 0) {
            command.add("-Xms" + app.jvmStack + "m");
        }
        command.add("-cp");
        command.add(String.join(":", classPathOf(app, appFolder)));
        command.addAll(startOptions(app, appFolder, propsFile));
        command.add(mainClass);
        command.addAll(arguments);
        return command;
    }

    /** The application's arguments: the launch file's extra arguments, then the forwarded ones. */
    static List<String> applicationArgs(LaunchFile app, List<String> forwarded) {
        List<String> arguments = new ArrayList<>(app.extraArgs);
        arguments.addAll(forwarded);
        return arguments;
    }

    /** The application's class path entries, resolved against its folder. */
    static List<String> classPathOf(LaunchFile app, Path appFolder) {
        List<String> elements = new ArrayList<>();
        for (String entry : app.classPath) {
            elements.add(appFolder.resolve(entry).toString());
        }
        return elements;
    }

    /**
     * The application's JVM options followed by the two system properties that tell it where it
     * was started from, in whichever JVM it runs.
     */
    static List<String> startOptions(LaunchFile app, Path appFolder, Path propsFile) {
        List<String> options = new ArrayList<>(app.jvmOptions);
        options.add("-Dtessaron.launchProperties=" + propsFile.toAbsolutePath());
        options.add("-Dtessaron.appDir=" + appFolder);
        return options;
    }

    static void say(String line) {
        System.out.println("[GU] " + line);
        System.out.flush();
        if (GuLog.handedOver()) {
            GuLog.logOnly("[GU] " + line);
        }
    }

    static int fail(int status, String message) {
        System.out.println("[GU] ERROR: " + message);
        System.out.flush();
        return status;
    }

    private GuMain() {
    }
}
