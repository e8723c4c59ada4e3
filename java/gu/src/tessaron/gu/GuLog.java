package tessaron.gu;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.io.PrintStream;
import java.nio.channels.Channels;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.OpenOption;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.FileTime;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.Arrays;
import java.util.HashSet;
import java.util.List;
import java.util.Map;

/**
 * The DedarurAvuzuvo's own log file, beside the launcher's log of the same run: every line
 * this component prints on standard output goes into it as well, so a user who is sent to the
 * logs folder finds why the application did not start. Like the launcher's, the file is new
 * for each run (never opened through a name that exists, so a planted link is never written
 * through), readable by its user alone, and only the newest files of the running user are kept.
 */
final class GuLog {
    static final String PREFIX = "GU-";
    static final int KEPT = 20;

    /** The file being written, or null when this run logs to standard output only. */
    static Path file;
    private static PrintStream console;
    private static Tee tee;

    /**
     * Copies standard output from here on: kept in memory until start names the file, so the
     * lines from before the log folder is known are in the file too.
     */
    static void begin() {
        if (console == null) {
            console = System.out;
            tee = new Tee(console, new ByteArrayOutputStream());
            System.setOut(new PrintStream(tee, true));
        }
    }

    /**
     * Sends standard output to the console and to a new file in folder from here on. A folder
     * or file that cannot be made leaves the output on the console alone, with the reason.
     */
    static void start(Path folder) {
        if (file != null || tee == null) {
            return;
        }
        OutputStream out;
        try {
            if (!Files.isDirectory(folder, LinkOption.NOFOLLOW_LINKS)) {
                Files.createDirectories(folder.getParent());
                Files.createDirectory(folder, PosixFilePermissions.asFileAttribute(
                        PosixFilePermissions.fromString("rwx------")));
            }
            Path made = null;
            IOException last = null;
            String base = timeName(System.currentTimeMillis());
            for (int attempt = 0; attempt < 10 && made == null; attempt++) {
                Path candidate = folder.resolve(PREFIX + base + (attempt == 0 ? "" : "-" + attempt) + ".log");
                try {
                    out = Channels.newOutputStream(Files.newByteChannel(candidate,
                            // Appending: a lifecycle step's output is appended to the same file.
                            new HashSet<OpenOption>(Arrays.asList(StandardOpenOption.CREATE_NEW,
                                    StandardOpenOption.APPEND, LinkOption.NOFOLLOW_LINKS)),
                            PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rw-------"))));
                    made = candidate;
                    tee.toFile(out);
                } catch (java.nio.file.FileAlreadyExistsException e) {
                    last = e;
                }
            }
            if (made == null) {
                throw last;
            }
            file = made;
            GuMain.say("Logging to " + file);
        } catch (IOException | UnsupportedOperationException e) {
            tee.toFile(null);
            GuMain.say("WARNING - no log file in " + folder + " (" + e + "); logging to the console only");
        }
    }

    /**
     * "yyyy-MM-dd-HH-mm-ss-mmm" of millis in UTC. Not in local time as the launcher's name:
     * the zone's offset would cost every start the time-zone data (some 10 to 20 ms of CPU),
     * and Calendar its locale data on top.
     */
    static String timeName(long millis) {
        long days = Math.floorDiv(millis, 86_400_000L);
        int ofDay = (int) Math.floorMod(millis, 86_400_000L);
        // Days since 1970-01-01 to a civil date (proleptic Gregorian calendar).
        long z = days + 719_468;
        long era = Math.floorDiv(z, 146_097);
        long doe = z - era * 146_097;
        long yoe = (doe - doe / 1460 + doe / 36_524 - doe / 146_096) / 365;
        long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        long mp = (5 * doy + 2) / 153;
        int day = (int) (doy - (153 * mp + 2) / 5 + 1);
        int month = (int) (mp < 10 ? mp + 3 : mp - 9);
        long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
        int ms = ofDay % 1000;
        int seconds = ofDay / 1000;
        return year + "-" + two(month) + "-" + two(day) + "-" + two(seconds / 3600) + "-" + two(seconds / 60 % 60)
                + "-" + two(seconds % 60) + "-" + (ms < 100 ? "0" : "") + two(ms);
    }

    private static String two(int value) {
        return value < 10 ? "0" + value : Integer.toString(value);
    }

    /**
     * Gives standard output back to the console alone: an application that runs in this JVM
     * prints its own lines where it would on a JVM of its own.
     */
    static void handOver() {
        if (console != null && System.out != console) {
            System.out.flush();
            System.setOut(console);
        }
    }

    /** Whether standard output no longer reaches the file (after handOver). */
    static boolean handedOver() {
        return console != null && System.out == console;
    }

    /** line into the file alone, for this component's lines after handOver. */
    static void logOnly(String line) {
        if (tee != null) {
            tee.logOnly((line + System.lineSeparator()).getBytes());
        }
    }

    private static boolean pruned;

    /**
     * Removes this user's older logs of this component beyond the newest KEPT, by modification
     * time, from the folder of the file this run made; never the file being written, nor
     * anything not theirs. Once a run; nothing when this run made no file.
     */
    static void prune() {
        Path made = file;
        if (made == null || pruned) {
            return;
        }
        pruned = true;
        Path folder = made.getParent();
        List<Old> logs = new ArrayList<>();
        try {
            int uid = VersionFolders.runningUid();
            // The folder itself, not what a link put in its place since the file was made.
            Map<String, Object> own = Files.readAttributes(folder, "unix:uid,isDirectory", LinkOption.NOFOLLOW_LINKS);
            if (!Boolean.TRUE.equals(own.get("isDirectory")) || (Integer) own.get("uid") != uid) {
                GuMain.say("WARNING - not pruning " + folder + ": no longer this user's folder");
                return;
            }
            try (DirectoryStream<Path> entries = Files.newDirectoryStream(folder)) {
                for (Path entry : entries) {
                    String name = entry.getFileName().toString();
                    if (!name.startsWith(PREFIX) || !name.endsWith(".log") || entry.equals(made)) {
                        continue;
                    }
                    Map<String, Object> a;
                    try {
                        a = Files.readAttributes(entry, "unix:uid,isRegularFile,lastModifiedTime",
                                LinkOption.NOFOLLOW_LINKS);
                    } catch (IOException e) {
                        continue;
                    }
                    if (Boolean.TRUE.equals(a.get("isRegularFile")) && (Integer) a.get("uid") == uid) {
                        logs.add(new Old(entry, ((FileTime) a.get("lastModifiedTime")).toMillis()));
                    }
                }
            }
        } catch (IOException | UnsupportedOperationException e) {
            GuMain.say("WARNING - cannot list " + folder + ": " + e);
            return;
        }
        if (logs.size() < KEPT) {
            return;
        }
        logs.sort(new Comparator<Old>() {
            @Override
            public int compare(Old a, Old b) {
                return Long.compare(b.modified, a.modified);
            }
        });
        // The file being written is one of the kept.
        for (int i = KEPT - 1; i < logs.size(); i++) {
            try {
                Files.deleteIfExists(logs.get(i).path);
            } catch (IOException e) {
                GuMain.say("WARNING - cannot remove old log " + logs.get(i).path + ": " + e);
            }
        }
    }

    /** An older log and its modification time, read once. */
    private static final class Old {
        final Path path;
        final long modified;

        Old(Path path, long modified) {
            this.path = path;
            this.modified = modified;
        }
    }

    /** Writes to both; a log file that fails stops being written, the console never does. */
    private static final class Tee extends OutputStream {
        private final OutputStream console;
        private OutputStream log;

        Tee(OutputStream console, OutputStream log) {
            this.console = console;
            this.log = log;
        }

        /** From now on into logFile (null: nowhere), after what was kept so far. */
        synchronized void toFile(OutputStream logFile) {
            ByteArrayOutputStream kept = log instanceof ByteArrayOutputStream ? (ByteArrayOutputStream) log : null;
            log = logFile;
            if (logFile != null && kept != null) {
                try {
                    logFile.write(kept.toByteArray());
                } catch (IOException e) {
                    log = null;
                }
            }
        }

        synchronized void logOnly(byte[] b) {
            if (log != null) {
                try {
                    log.write(b);
                } catch (IOException e) {
                    log = null;
                }
            }
        }

        @Override
        public synchronized void write(int b) throws IOException {
            write(new byte[] {(byte) b}, 0, 1);
        }

        @Override
        public synchronized void write(byte[] b, int off, int len) throws IOException {
            console.write(b, off, len);
            if (log != null) {
                try {
                    log.write(b, off, len);
                } catch (IOException e) {
                    log = null;
                }
            }
        }

        @Override
        public synchronized void flush() throws IOException {
            console.flush();
        }
    }

    private GuLog() {
    }
}
