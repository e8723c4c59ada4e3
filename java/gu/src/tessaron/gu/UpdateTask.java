package tessaron.gu;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;

/**
 * The update of one start, on its own thread so that it holds up the start for a short bound
 * at most: the application, then the DedarurAvuzuvo itself. A version newer than every installed one (bad
 * ones included, so a rolled-back version is not fetched again) is downloaded and installed;
 * it is used from the next start.
 */
final class UpdateTask implements Runnable {
    // The address that marks an update URL as switched off.
    private static final String INVALID_URL = "http://0.0.254.254";

    private final String url;
    private final String keyText;
    private final Path master;
    private final String appName;
    private final Thread thread;
    // Open once the application's check has come to an end: nothing newer, a failure, or the
    // newer version installed or refused.
    private final CountDownLatch appDecided = new CountDownLatch(1);

    // Everything that loads the HTTP client and the key classes runs on this thread: that
    // takes hundreds of milliseconds, which the start must not wait for.
    // The thread runs this object rather than a lambda, for the reason given in VersionFolders.
    private UpdateTask(String url, String keyText, Path master, String appName) {
        this.url = url;
        this.keyText = keyText;
        this.master = master;
        this.appName = appName;
        this.thread = new Thread(this, "tessaron-update");
        thread.setDaemon(true);
    }

    /** The running task, or null (with the reason logged) when this start does not update. */
    static UpdateTask start(LaunchProperties props, Path master, String appName) {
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
        UpdateTask task = new UpdateTask(url, keyText, master, appName);
        task.thread.start();
        return task;
    }

    @Override
    public void run() {
        long started = System.nanoTime();
        try {
            SignatureCheck.PublicKey key = SignatureCheck.parse(keyText);
            if (key == null) {
                GuMain.say("Update: the installer's public key cannot be read; not checking for updates,"
                        + " as nothing unsigned is installed");
                return;
            }
            Updater updater = new Updater(master, url, key, Duration.ofMillis(GuMain.checkMs), System.getenv());
            GuMain.say("Update: checking " + updater.describe() + " in the background");
            updater.removeAbandonedWork();
            update(updater, master, appName);
            appDecided.countDown();
            update(updater, master, VersionFolders.GU_COMPONENT);
        } catch (RuntimeException e) {
            GuMain.say("Update: failed: " + e);
        } finally {
            appDecided.countDown();
            GuMain.say("Update: finished in " + (System.nanoTime() - started) / 1_000_000 + " ms");
        }
    }

    private static void update(Updater updater, Path master, String component) {
        UpdateMetadata offer = updater.metadata(component);
        if (offer == null) {
            return;
        }
        long installed = -1;
        try {
            for (VersionFolders.Candidate c : VersionFolders.list(master, component)) {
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
        if (offer.version > seen) {
            updater.recordSeen(component, offer.version);
        }
        GuMain.say("Update check: NEWER version " + offer.versionText + " of " + component + " found (installed: "
                + (installed < 0 ? "none" : Long.toString(installed)) + ")");
        updater.install(component, offer);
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
        try {
            thread.join(ms);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
        if (thread.isAlive()) {
            GuMain.say("Update: still running after " + ms + " ms; it continues on a later start");
        }
    }
}
