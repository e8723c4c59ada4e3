package tessaron.gu;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.time.Duration;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;

/**
 * The update of one start, on its own thread: the application, its Java runtime, then the
 * DedarurAvuzuvo itself.
 * A version newer than every installed one (bad ones included, so a rolled-back version is not
 * fetched again) is downloaded and installed; it is used from the next start.
 *
 * A start that has a version to run does not wait for it: the task begins after the hand-over,
 * in the background, at the lowest CPU and I/O priority, so that it takes nothing the
 * application's own start could use. Only a first start, which has nothing else to run, waits
 * for the application's install at normal priority; the rest follows beside the application, at
 * the lowest priority. One start at a time updates a master folder; another start that
 * finds it busy leaves the work to it.
 */
final class UpdateTask implements Runnable {
    // How long a background update waits after the start before it begins.
    private static final long DEFAULT_DELAY_MS = 1000;
    // The address that marks an update URL as switched off.
    private static final String INVALID_URL = "http://0.0.254.254";

    private final String url;
    private final String keyText;
    private final Path master;
    private final String appName;
    // The runtime's component name (null: the runtime is not updated) and this component's folder.
    private final String jreName;
    private final Path ownDir;
    private final Thread thread;
    // Set when the task runs beside a started application rather than in front of a start.
    private volatile boolean background;
    private volatile boolean begun;
    // Whether this start waits while another start holds the turn to update (a first start).
    private volatile boolean waitForTurn;
    // Open once the application's check has come to an end: nothing newer, a failure, or the
    // newer version installed or refused.
    private final CountDownLatch appDecided = new CountDownLatch(1);
    // The task's updater once it has one, and whether the user cancelled (see cancel()).
    private volatile Updater updater;
    private volatile boolean cancelled;

    // Everything that loads the HTTP client and the key classes runs on this thread: that
    // takes hundreds of milliseconds, which the start must not wait for.
    // The thread runs this object rather than a lambda, for the reason given in VersionFolders.
    private UpdateTask(String url, String keyText, Path master, String appName, String jreName, Path ownDir) {
        this.url = url;
        this.keyText = keyText;
        this.master = master;
        this.appName = appName;
        this.jreName = jreName;
        this.ownDir = ownDir;
        this.thread = new Thread(this, "tessaron-update");
        thread.setDaemon(true);
    }

    /**
     * The task of this start, not yet begun, or null (with the reason logged) when this start
     * does not update.
     */
    static UpdateTask prepare(LaunchProperties props, Path master, String appName) {
        String url = props.getStatic("update_url");
        if ("D".equals(url)) {
            url = props.getDynamic("update_url");
        }
        if (url == null || url.isEmpty() || url.startsWith(INVALID_URL)) {
            GuMain.say("Update: no update URL set; not checking for updates");
            return null;
        }
        String keyText = props.getStatic("tssig_public_key");
        if (keyText == null || keyText.isEmpty()) {
            GuMain.say("Update: the installer carries no public key; not checking for updates,"
                    + " as nothing unsigned is installed");
            return null;
        }
        if (!Files.isWritable(master)) {
            GuMain.say("Update: this user cannot write " + master + "; not updating (an all-users install is"
                    + " updated by the administrator's runs)");
            return null;
        }
        // The launcher names the runtime it chose among the install's; a runtime from elsewhere
        // (none of ours to replace) is not updated.
        String jreName = props.getStatic("jre_name");
        String ownDir = props.getStatic("app_dir");
        return new UpdateTask(url, keyText, master, appName, ownDir == null || ownDir.isEmpty() ? null : jreName,
                ownDir == null || ownDir.isEmpty() ? null : Paths.get(ownDir));
    }

    /**
     * Begins the task for a start that waits for it; once only. A first start (nothing
     * installed) also waits for another start's update, which installs what it needs; any
     * other start leaves the update to that one.
     */
    synchronized void beginInFront(boolean firstStart) {
        if (!begun) {
            begun = true;
            waitForTurn = firstStart;
            thread.start();
        }
    }

    /** Begins the task beside the started application, at low priority; once only. */
    synchronized void beginBehind() {
        if (!begun) {
            begun = true;
            background = true;
            GuMain.say("Update: checking for updates in the background, after the start");
            thread.start();
        }
    }

    @Override
    public void run() {
        long started = System.nanoTime();
        if (background) {
            // The application's JVM is starting now: even at the lowest priority, this JVM's
            // compiler and collector threads would work for the update beside it.
            try {
                Thread.sleep(Math.max(0, Long.getLong("tessaron.gu.updateDelayMs", DEFAULT_DELAY_MS)));
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                appDecided.countDown();
                return;
            }
            lowerOwnPriority();
        }
        try {
            SignatureCheck.PublicKey key = SignatureCheck.parse(keyText);
            if (key == null) {
                GuMain.say("Update: the installer's public key cannot be read; not checking for updates,"
                        + " as nothing unsigned is installed");
                return;
            }
            Updater updater = new Updater(master, url, key, Duration.ofMillis(GuMain.checkMs), System.getenv());
            this.updater = updater;
            if (cancelled) {
                return;
            }
            if (jreName != null) {
                updater.forRuntime(jreName, appName, ownDir);
            }
            GuMain.say("Update: checking " + updater.describe() + " in the background");
            try (Updater.Turn turn = updater.takeTurn(waitForTurn)) {
                if (turn == null) {
                    return;
                }
                updater.removeAbandonedWork();
                update(updater, master, appName, LaunchFile.FILE_NAME);
                appDecided.countDown();
                if (!background) {
                    // A first start goes on now: the rest runs beside the application.
                    lowerOwnPriority();
                }
                if (!updater.cancelled()) {
                    if (jreName != null) {
                        update(updater, master, jreName, Runtimes.JAVA);
                    }
                    update(updater, master, VersionFolders.GU_COMPONENT, LaunchFile.FILE_NAME);
                }
            }
        } catch (RuntimeException e) {
            GuMain.say("Update: failed: " + e);
        } finally {
            appDecided.countDown();
            GuMain.say("Update: finished in " + (System.nanoTime() - started) / 1_000_000 + " ms");
        }
    }

    /** One component, whose version folders hold the file required. */
    private static void update(Updater updater, Path master, String component, String required) {
        UpdateMetadata offer = updater.metadata(component);
        if (offer == null) {
            return;
        }
        long installed = -1;
        try {
            for (VersionFolders.Candidate c : VersionFolders.list(master, component, required)) {
                installed = Math.max(installed, c.version);
            }
        } catch (IOException e) {
            GuMain.say("Update: cannot list " + master + ": " + e);
            return;
        }
        // Bad versions count as installed, so that a rolled-back version is not fetched again;
        // a version once seen counts even when it never arrived, so that no server can go back
        // from it to an older signed release.
        long seen = Math.max(installed, updater.seenVersion(component));
        if (offer.version < seen) {
            GuMain.say("Update check: REFUSED version " + offer.versionText + " of " + component
                    + ": version " + seen + " was seen before (an old release replayed?); no update");
            return;
        }
        if (offer.version <= installed) {
            GuMain.say("Update check: the server offers version " + offer.versionText + " of " + component
                    + "; installed is " + installed + ": nothing newer");
            return;
        }
        if (offer.version <= updater.badVersion(component)) {
            GuMain.say("Update check: version " + offer.versionText + " of " + component
                    + " failed its trial start before; not fetched again until a newer version is published");
            return;
        }
        if (offer.version > seen) {
            updater.recordSeen(component, offer.version);
        }
        GuMain.say("Update check: NEWER version " + offer.versionText + " of " + component + " found (installed: "
                + (installed < 0 ? "none" : Long.toString(installed)) + ")");
        updater.install(component, offer);
    }

    /**
     * Moves this thread, and the threads it starts from here on (the HTTP client's), to the
     * lowest CPU priority and the idle I/O class. Linux keeps both per thread, so the rest of
     * this JVM, which may be running the application, keeps its own. The tools are run by
     * absolute path with fixed arguments; the thread's id is the only value.
     */
    private static void lowerOwnPriority() {
        String tid;
        try {
            tid = Files.readSymbolicLink(Paths.get("/proc/thread-self")).getFileName().toString();
        } catch (IOException | RuntimeException e) {
            GuMain.say("Update: cannot find this thread's id (" + e + "); running at normal priority");
            return;
        }
        if (!tid.matches("[0-9]{1,10}")) {
            return;
        }
        runQuietly("/usr/bin/renice", "-n", "19", "-p", tid);
        runQuietly("/usr/bin/ionice", "-c", "3", "-p", tid);
        GuMain.say("Update: running at nice " + ownNice() + " beside the application");
    }

    /** This thread's nice value as the kernel reports it, or "unknown". */
    private static String ownNice() {
        try {
            String stat = new String(Files.readAllBytes(Paths.get("/proc/thread-self/stat")),
                    java.nio.charset.StandardCharsets.US_ASCII);
            // The fields after the command name, which may hold spaces, start with the state (field 3).
            String[] fields = stat.substring(stat.lastIndexOf(')') + 2).trim().split(" ");
            return fields.length > 16 ? fields[16] : "unknown";
        } catch (IOException | RuntimeException e) {
            return "unknown";
        }
    }

    private static void runQuietly(String... command) {
        try {
            Process p = new ProcessBuilder(command).redirectErrorStream(true)
                    .redirectOutput(ProcessBuilder.Redirect.DISCARD).start();
            if (!p.waitFor(2, TimeUnit.SECONDS)) {
                p.destroyForcibly();
            } else if (p.exitValue() != 0) {
                GuMain.say("Update: " + command[0] + " exited with status " + p.exitValue()
                        + "; the priority stays as it was");
            }
        } catch (IOException e) {
            GuMain.say("Update: cannot run " + command[0] + " (" + e + "); the priority stays as it was");
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    /** The runtime's component name when this task updates the runtime too, else null. */
    String runtimeName() {
        return jreName;
    }

    /**
     * Stops the task for good, as Updater.cancel does; it ends soon after (a request waiting
     * for its answer ends within checkMs).
     */
    void cancel() {
        cancelled = true;
        Updater u = updater;
        if (u != null) {
            u.cancel();
        }
    }

    /** The download under way, as Updater.progress gives it; {0, -1, 0} before the task has one. */
    long[] progress() {
        Updater u = updater;
        return u == null ? new long[] {0, -1, 0} : u.progress();
    }

    /** True when the task has ended within ms (or was never begun). */
    boolean endsWithin(long ms) {
        try {
            thread.join(Math.max(1, ms));
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
        return !thread.isAlive();
    }

    /** Logs that the task goes on after ms of waiting for it. */
    static void sayStillRunning(long ms) {
        GuMain.say("Update: still running after " + ms + " ms; it continues on a later start");
    }

    /** True when the application's update came to an end within ms. */
    boolean appDecidedWithin(long ms) {
        try {
            return appDecided.await(ms, TimeUnit.MILLISECONDS);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            return false;
        }
    }

    /** Waits up to ms for the task to end. */
    void await(long ms) {
        if (!begun) {
            return;
        }
        try {
            thread.join(ms);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
        if (thread.isAlive()) {
            sayStillRunning(ms);
        }
    }
}
