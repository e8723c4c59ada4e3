package tessaron.gu;

import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.util.ArrayDeque;
import java.util.Locale;

/**
 * A first start's wait for the application to arrive from the update URL, with what the user
 * needs to see of it: after SHOW_AFTER_MS (a quick first start shows nothing), a window with
 * the splash image, a bar, the bytes, the rate, the time left and a Cancel button; without a
 * usable display, a line a second on standard error instead.
 *
 * Loaded only when a first start waits, and without a reference to the desktop classes
 * (ProgressWindow has them), so that it also runs on a runtime without java.desktop.
 */
final class FirstInstallWait {
    /** The splash image the launcher leaves in the DedarurAvuzuvo's own version folder. */
    static final String SPLASH_FILE = "nativesplash.png";
    // A wait shorter than this shows nothing.
    private static final long SHOW_AFTER_MS = 300;
    // How often the window is brought up to date.
    private static final long TICK_MS = 200;
    private static final long LINE_EVERY_MS = 1000;
    // The rate is that of the last few seconds, so a change of speed shows soon.
    private static final long RATE_WINDOW_MS = 5000;
    private static final long RATE_MIN_MS = 500;
    // How long a cancelled update has, beyond one request's bound, to end and clear its work.
    private static final long CANCEL_GRACE_MS = 5000;

    /**
     * Waits up to ms for task to decide the application, showing its progress once that takes
     * noticeable time: true when the user cancelled (the task is then stopped and has had its
     * time to clear up). The rest of the task (this component's own update) goes on behind the
     * start.
     */
    static boolean cancelled(UpdateTask task, String appName, Path ownDir, long ms) {
        long begin = System.nanoTime();
        if (task.appDecidedWithin(Math.min(SHOW_AFTER_MS, ms))) {
            return false;
        }
        ProgressWindow window = windowFor(appName, ownDir.resolve(SPLASH_FILE));
        Rate rate = new Rate();
        long lastLine = System.nanoTime();
        try {
            while (true) {
                long left = ms - (System.nanoTime() - begin) / 1_000_000;
                if (left <= 0) {
                    UpdateTask.sayStillRunning(ms);
                    return false;
                }
                if (task.appDecidedWithin(Math.min(TICK_MS, left))) {
                    return false;
                }
                long[] p = task.progress();
                long now = System.nanoTime();
                String detail = detail(appName, p, rate.at(now, p[0]));
                if (window != null) {
                    window.show(p[1] > 0 && p[2] == 0 ? (int) (1000 * p[0] / p[1]) : -1, detail);
                    if (window.cancelRequested()) {
                        window.close();
                        window = null;
                        task.cancel();
                        if (!task.endsWithin(GuMain.checkMs + CANCEL_GRACE_MS)) {
                            GuMain.say("Update: still ending after the cancel; the next start clears what it left");
                        }
                        return true;
                    }
                } else if (now - lastLine >= LINE_EVERY_MS * 1_000_000) {
                    lastLine = now;
                    System.err.println(appName + ": " + detail);
                    System.err.flush();
                }
            }
        } finally {
            if (window != null) {
                window.close();
            }
        }
    }

    /** The window when a display works here; null (progress then goes to standard error) otherwise. */
    private static ProgressWindow windowFor(String appName, Path splash) {
        String display = System.getenv("DISPLAY");
        if (display == null || display.isEmpty() || !StartProblem.runtimeHasDesktop()) {
            return null;
        }
        // Read only from a plain file of our own folder; a missing image leaves the bar alone.
        Path image = Files.isRegularFile(splash, LinkOption.NOFOLLOW_LINKS) ? splash : null;
        // From here on the desktop toolkit may run in this JVM, whatever comes of the window.
        GuMain.desktopStarted = true;
        return ProgressWindow.open("Installing " + appName, "Downloading " + appName, image);
    }

    /** What the user reads: "12.3 MB of 30.0 MB, 1.2 MB/s, 15 s left", or the step before or after it. */
    static String detail(String appName, long[] progress, double bytesPerSecond) {
        if (progress[2] != 0) {
            return "installing " + appName;
        }
        if (progress[1] < 0) {
            return "asking the update server for " + appName;
        }
        StringBuilder text = new StringBuilder(size(progress[0])).append(" of ").append(size(progress[1]));
        if (bytesPerSecond > 0) {
            text.append(", ").append(size((long) bytesPerSecond)).append("/s, ")
                    .append(duration((long) Math.ceil((progress[1] - progress[0]) / bytesPerSecond))).append(" left");
        }
        return text.toString();
    }

    /** A byte count in decimal units: "512 bytes", "12.3 kB", "30.0 MB", "1.2 GB". */
    static String size(long bytes) {
        if (bytes < 1000) {
            return bytes + " bytes";
        }
        String[] units = {"kB", "MB", "GB", "TB"};
        double value = bytes / 1000.0;
        int unit = 0;
        while (value >= 999.95 && unit + 1 < units.length) {
            value /= 1000;
            unit++;
        }
        return String.format(Locale.ROOT, "%.1f %s", value, units[unit]);
    }

    /** "15 s", "2 min 5 s", "1 h 20 min". */
    static String duration(long seconds) {
        if (seconds < 60) {
            return seconds + " s";
        }
        if (seconds < 3600) {
            return seconds / 60 + " min " + seconds % 60 + " s";
        }
        return seconds / 3600 + " h " + seconds % 3600 / 60 + " min";
    }

    /** The rate of the last RATE_WINDOW_MS; 0 while too little is known. */
    static final class Rate {
        private final ArrayDeque<long[]> samples = new ArrayDeque<>();

        double at(long nanos, long bytes) {
            if (!samples.isEmpty() && bytes < samples.peekLast()[1]) {
                // A new download, or one started afresh.
                samples.clear();
            }
            samples.addLast(new long[] {nanos, bytes});
            while (nanos - samples.peekFirst()[0] > RATE_WINDOW_MS * 1_000_000) {
                samples.removeFirst();
            }
            long[] first = samples.peekFirst();
            long spanNanos = nanos - first[0];
            if (spanNanos < RATE_MIN_MS * 1_000_000) {
                return 0;
            }
            return (bytes - first[1]) * 1e9 / spanNanos;
        }
    }

    private FirstInstallWait() {
    }
}
