package tessaron.gu;

import java.io.IOException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.List;

/**
 * The Java runtimes of the install, as the application's start sees them. The launcher starts
 * this component on the newest runtime not marked bad. A runtime that has not yet proved
 * itself while an older good one is installed is judged as a new application version is: the
 * application's start on it gets a JVM of its own and is watched for watchMs. When it keeps
 * running or ends normally the runtime is marked proven; when it fails the runtime is marked
 * bad (the launcher never starts it again, and the updater does not fetch it again) and the
 * application starts on the previous runtime instead.
 */
final class Runtimes {
    /** What makes a version folder of a runtime: its java. */
    static final String JAVA = "bin/java";

    // The runtime the application starts on: this JVM's until a rollback.
    private static Path home = Paths.get(System.getProperty("java.home")).toAbsolutePath().normalize();
    private static boolean switched;
    // This JVM's runtime while it is judged, and the runtime to fall back to; null otherwise.
    private static VersionFolders.Candidate judged;
    private static VersionFolders.Candidate fallback;
    // The runtime rolled back on this start, until it is acquitted, and the application version
    // that failed on it.
    private static VersionFolders.Candidate rolledBack;
    private static VersionFolders.Candidate failedVersion;

    /** Finds out whether this JVM's runtime, one of jreName's in master, is to be judged. */
    static void locate(Path master, String jreName) {
        if (jreName == null || home.getParent() == null || VersionFolders.versionOf(home.getFileName().toString(),
                jreName) < 0) {
            return;
        }
        try {
            if (!home.getParent().equals(master) && !home.getParent().equals(master.toRealPath())) {
                return;
            }
            List<VersionFolders.Candidate> all = VersionFolders.list(master, jreName, JAVA);
            VersionFolders.Candidate self = null;
            for (VersionFolders.Candidate c : all) {
                if (c.folder.getFileName().equals(home.getFileName())) {
                    self = c;
                }
            }
            if (self == null || self.bad || VersionFolders.isProven(self.folder)) {
                return;
            }
            all.sort(VersionFolders.NEWEST_FIRST);
            for (VersionFolders.Candidate c : all) {
                if (!c.bad && c.version < self.version) {
                    judged = self;
                    fallback = c;
                    GuMain.say("Runtime: version " + self.version + " (" + self.folder.getFileName()
                            + ") is new here: the application's start on it is judged; version " + c.version
                            + " is the fallback");
                    return;
                }
            }
        } catch (IOException e) {
            GuMain.say("Runtime: cannot list " + master + " (" + e + "); the runtime is not judged");
        }
    }

    /** The java that starts the application. */
    static String java() {
        return home.resolve("bin").resolve("java").toString();
    }

    /** Whether the application starts on another runtime than this JVM's (after a rollback). */
    static boolean switched() {
        return switched;
    }

    static boolean judged() {
        return judged != null;
    }

    /**
     * The application started well on the judged runtime: it is not judged again. Another start
     * may have judged it at the same time and seen it fail: a start that went well outweighs
     * that, so a bad mark found beside the proven one goes.
     */
    static void startedWell() {
        if (judged == null) {
            return;
        }
        boolean marked = VersionFolders.markProven(judged.folder);
        GuMain.say("Runtime: version " + judged.version + " started the application well"
                + (marked ? "; marked as proven" : "; the proven marker could not be written"));
        if (marked) {
            acquitIfBad(judged, "it is proven");
        }
        judged = null;
    }

    /**
     * The application failed on the judged runtime with status exit: the runtime is marked bad
     * (unless another start proved it meanwhile) and the application's next start here (of
     * version, again) is made on the fallback.
     */
    static void rollBack(int exit, VersionFolders.Candidate version) {
        String why = "the application exited with status " + exit + " within " + GuMain.watchMs + " ms";
        boolean marked = VersionFolders.markBad(judged.folder, why);
        GuMain.say("ROLLBACK: runtime version " + judged.version + ": " + why
                + (marked ? "; marked bad, the launcher never starts it again" : "; the bad marker could not be written")
                + "; starting the application on runtime version " + fallback.version + " ("
                + fallback.folder.getFileName() + ")");
        // Checked after the mark is written, as startedWell checks after writing its own: of two
        // starts judging at once, the later writer sees the other's mark.
        if (marked && VersionFolders.isProven(judged.folder)) {
            acquitIfBad(judged, "another start proved it");
        }
        home = fallback.folder.toAbsolutePath().normalize();
        switched = true;
        rolledBack = judged;
        failedVersion = version;
        judged = null;
    }

    private static void acquitIfBad(VersionFolders.Candidate runtime, String reason) {
        if (!VersionFolders.isBad(runtime.folder)) {
            return;
        }
        boolean cleared = VersionFolders.clearBad(runtime.folder);
        GuMain.say("Runtime: version " + runtime.version + " was marked bad, but " + reason
                + (cleared ? "; its bad mark is removed" : "; its bad mark could not be removed"));
    }

    /**
     * The application's version failed with status exit on the fallback: when that is the
     * version that failed on the rolled-back runtime, the runtime was not the cause, so its bad
     * mark goes and it is judged again on a later start.
     */
    static void failedAgain(VersionFolders.Candidate version, int exit) {
        if (rolledBack == null || version != failedVersion) {
            return;
        }
        boolean cleared = VersionFolders.clearBad(rolledBack.folder);
        GuMain.say("Runtime: the application fails on runtime version " + fallback.version + " too (status " + exit
                + "): runtime version " + rolledBack.version + " is not the cause"
                + (cleared ? "; its bad mark is removed" : "; its bad mark could not be removed"));
        rolledBack = null;
    }

    /** This JVM's runtime folder, which no removal of old runtimes may take. */
    static Path ownHome() {
        return Paths.get(System.getProperty("java.home")).toAbsolutePath().normalize();
    }

    private Runtimes() {
    }
}
