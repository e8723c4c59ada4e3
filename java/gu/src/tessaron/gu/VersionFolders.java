package tessaron.gu;

import java.io.IOException;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.PosixFilePermission;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.List;
import java.util.Set;

/**
 * Finds installed versions of a component in the master folder. Version folders are named
 * "Tessaron-" + component + "-" + version + "-complete"; versions compare as numbers, so
 * 12 is newer than 9. Unlike a plain split at "-", the name is matched as prefix and suffix,
 * so a component name that contains "-" is still found, and only folders holding a launch
 * file count: a half-extracted or foreign entry is never started. Nor is a folder that another
 * local user could have placed or changed: a link, a folder owned by anyone but root or the
 * running user, or one that others can write.
 */
public final class VersionFolders {
    private static final String PREFIX = "Tessaron-";
    private static final String SUFFIX = "-complete";
    /** The DedarurAvuzuvo's own component name. */
    static final String GU_COMPONENT = "Tessaron";
    /** In a version folder that failed to start: it is skipped until a newer version arrives. */
    static final String BAD_MARKER = "TessaronBadVersion";
    /** In a version folder that once started well: it is never rolled back. */
    static final String PROVEN_MARKER = "TessaronProvenVersion";
    private static final int KEEP_GOOD = 2;
    /**
     * Where this user's own markers go when the tree is not theirs to write (an ordinary user's
     * start of an all-users install): their private folder, the one holding the
     * launch-properties file. Null when the markers go into the version folders themselves.
     */
    static Path ownMarkers;

    /** One matching folder and its version. */
    public static final class Candidate {
        public final Path folder;
        public final long version;
        public final boolean bad;

        Candidate(Path folder, long version) {
            this.folder = folder;
            this.version = version;
            this.bad = hasMarker(folder, BAD_MARKER);
        }
    }

    // Plain classes rather than lambdas: the first lambda of a JVM costs milliseconds to set
    // up, and these run on every start.
    static final Comparator<Candidate> NEWEST_FIRST = new Comparator<Candidate>() {
        @Override
        public int compare(Candidate a, Candidate b) {
            return Long.compare(b.version, a.version);
        }
    };

    static final Comparator<Candidate> BY_NAME = new Comparator<Candidate>() {
        @Override
        public int compare(Candidate a, Candidate b) {
            return a.folder.getFileName().toString().compareTo(b.folder.getFileName().toString());
        }
    };

    /** The version encoded in name for component, or -1 when name is not its version folder. */
    public static long versionOf(String name, String component) {
        String head = PREFIX + component + "-";
        if (!name.startsWith(head) || !name.endsWith(SUFFIX)
                || name.length() <= head.length() + SUFFIX.length()) {
            return -1;
        }
        String digits = name.substring(head.length(), name.length() - SUFFIX.length());
        if (digits.length() > 18) {
            return -1;
        }
        for (int i = 0; i < digits.length(); i++) {
            char c = digits.charAt(i);
            if (c < '0' || c > '9') {
                return -1;
            }
        }
        return Long.parseLong(digits);
    }

    /** All version folders of component in master, sorted by name for a stable report. */
    public static List<Candidate> list(Path master, String component) throws IOException {
        return list(master, component, LaunchFile.FILE_NAME);
    }

    /**
     * The same for a component whose folders are known by the file required (relative to the
     * folder): a runtime's by its java.
     */
    static List<Candidate> list(Path master, String component, String required) throws IOException {
        List<Candidate> found = new ArrayList<>();
        try (DirectoryStream<Path> entries = Files.newDirectoryStream(master)) {
            for (Path entry : entries) {
                long version = versionOf(entry.getFileName().toString(), component);
                if (version < 0) {
                    continue;
                }
                String why = distrust(entry);
                if (why != null) {
                    System.out.println("[GU] WARNING - skipping " + entry.getFileName() + ": " + why);
                } else if (Files.isRegularFile(entry.resolve(required), LinkOption.NOFOLLOW_LINKS)) {
                    found.add(new Candidate(entry, version));
                }
            }
        }
        found.sort(BY_NAME);
        return found;
    }

    /** Why folder cannot be trusted with code, or null when it can. */
    static String distrust(Path folder) throws IOException {
        if (!Files.isDirectory(folder, LinkOption.NOFOLLOW_LINKS)) {
            return Files.isSymbolicLink(folder) ? "it is a link" : "it is not a folder";
        }
        int owner = (Integer) Files.getAttribute(folder, "unix:uid", LinkOption.NOFOLLOW_LINKS);
        if (owner != 0 && owner != runningUid()) {
            return "another user owns it";
        }
        Set<PosixFilePermission> mode = Files.getPosixFilePermissions(folder, LinkOption.NOFOLLOW_LINKS);
        if (mode.contains(PosixFilePermission.GROUP_WRITE) || mode.contains(PosixFilePermission.OTHERS_WRITE)) {
            return "other users can write it";
        }
        return null;
    }

    /** The process's own uid: the owner of its entry in /proc. */
    static int runningUid() throws IOException {
        return (Integer) Files.getAttribute(Paths.get("/proc/self"), "unix:uid");
    }

    /** Whether the running user owns folder (a link is not followed): only then do its runs write it. */
    static boolean ownsFolder(Path folder) {
        try {
            return (Integer) Files.getAttribute(folder, "unix:uid", LinkOption.NOFOLLOW_LINKS) == runningUid();
        } catch (IOException | UnsupportedOperationException e) {
            return false;
        }
    }

    /**
     * Sends this user's markers to ownFolder when the master folder is not theirs; with the
     * tree's owner (root for an all-users install) they stay in the version folders. The
     * folder this user's runs write in, as the launcher's do: master or ownFolder.
     */
    static Path chooseMarkerPlace(Path master, Path ownFolder) {
        ownMarkers = ownsFolder(master) || ownFolder == null ? null : ownFolder;
        return ownMarkers == null ? master : ownMarkers;
    }

    /** The marker's place for folder: in it, or in the user's own folder under its name. */
    private static Path markerPath(Path folder, String marker) {
        return ownMarkers == null ? folder.resolve(marker)
                : ownMarkers.resolve(folder.getFileName() + "." + marker);
    }

    /** The tree owner's marker counts for everyone; a user's own marker for that user. */
    private static boolean hasMarker(Path folder, String marker) {
        return Files.exists(folder.resolve(marker), LinkOption.NOFOLLOW_LINKS)
                || ownMarkers != null && Files.exists(markerPath(folder, marker), LinkOption.NOFOLLOW_LINKS);
    }

    /** In a version folder whose lifecycle classes have run: they run once per version. */
    static final String LIFECYCLE_MARKER = "TessaronLifecycleDone";

    static boolean lifecycleDone(Path folder) {
        return hasMarker(folder, LIFECYCLE_MARKER);
    }

    static boolean markLifecycleDone(Path folder, String how) {
        return writeMarker(markerPath(folder, LIFECYCLE_MARKER), how + "\n");
    }

    static boolean isProven(Path folder) {
        return hasMarker(folder, PROVEN_MARKER);
    }

    /** True when the marker was written. */
    static boolean markProven(Path folder) {
        return writeMarker(markerPath(folder, PROVEN_MARKER), "started well\n");
    }

    static boolean isBad(Path folder) {
        return hasMarker(folder, BAD_MARKER);
    }

    static boolean markBad(Path folder, String why) {
        return writeMarker(markerPath(folder, BAD_MARKER), why + "\n");
    }

    /** Removes the bad marker this user's runs wrote for folder; true when none is left of it. */
    static boolean clearBad(Path folder) {
        try {
            Files.deleteIfExists(markerPath(folder, BAD_MARKER));
            return true;
        } catch (IOException e) {
            System.out.println("[GU] WARNING - cannot remove " + markerPath(folder, BAD_MARKER) + ": " + e);
            return false;
        }
    }

    private static boolean writeMarker(Path marker, String text) {
        try {
            Files.write(marker, text.getBytes(java.nio.charset.StandardCharsets.UTF_8),
                    java.nio.file.StandardOpenOption.CREATE, java.nio.file.StandardOpenOption.WRITE,
                    LinkOption.NOFOLLOW_LINKS);
            return true;
        } catch (IOException e) {
            System.out.println("[GU] WARNING - cannot write " + marker + ": " + e);
            return false;
        }
    }

    /**
     * Keeps the newest two good versions of component and removes older good ones, and removes
     * bad versions once a newer good one is installed (until then a bad folder keeps its
     * version from being fetched again).
     */
    static void removeOld(Path master, String component) {
        removeOld(master, component, LaunchFile.FILE_NAME, null);
    }

    /**
     * The same for the folders known by the file required, never removing keep (the runtime
     * this JVM runs on, which a rollback may still need).
     */
    static void removeOld(Path master, String component, String required, Path keep) {
        List<Candidate> all;
        try {
            all = list(master, component, required);
        } catch (IOException e) {
            System.out.println("[GU] WARNING - cannot list " + master + ": " + e);
            return;
        }
        all.sort(NEWEST_FIRST);
        boolean app = required.equals(LaunchFile.FILE_NAME);
        String what = app ? "version" : "runtime version";
        int good = 0;
        long newestGood = -1;
        for (Candidate c : all) {
            if (keep != null && c.folder.getFileName().equals(keep.getFileName())
                    && keep.getParent() != null && sameFolder(keep.getParent(), master)) {
                newestGood = c.bad ? newestGood : Math.max(newestGood, c.version);
                good += c.bad ? 0 : 1;
            } else if (c.bad) {
                if (newestGood > c.version) {
                    System.out.println("[GU] Removing bad " + what + " " + c.version + ": newer " + what + " "
                            + newestGood + " is installed");
                    remove(component, c.folder, app);
                }
            } else if (++good > KEEP_GOOD) {
                System.out.println("[GU] Removing old " + what + " " + c.version + " (keeping the last " + KEEP_GOOD
                        + " good versions)");
                remove(component, c.folder, app);
            } else {
                newestGood = Math.max(newestGood, c.version);
            }
        }
    }

    private static void remove(String component, Path folder, boolean app) {
        Updater.deleteTree(folder);
        if (app) {
            ClassData.removeFor(component, folder);
        }
    }

    private static boolean sameFolder(Path a, Path b) {
        try {
            return a.equals(b) || a.toRealPath().equals(b.toRealPath());
        } catch (IOException e) {
            return false;
        }
    }

    private VersionFolders() {
    }
}
