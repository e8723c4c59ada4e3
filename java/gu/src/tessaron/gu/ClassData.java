package tessaron.gu;

import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.FileTime;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Map;

/**
 * A class-data archive of the application's classes for each installed version and runtime, so
 * that a start maps the classes it needs instead of loading and verifying each one from its jar.
 * The first start of a version on a runtime records the classes it loads; a maker process at
 * the lowest priority (ClassDataMaker) turns that list into an archive once the application has
 * ended or has had time to show itself, and every later start of that version on that runtime
 * uses it. Nothing here can fail a start: the JVM is asked to use the archive only where it
 * can (-Xshare:auto), and an archive that does not look like one of this runtime is ignored,
 * removed and made again.
 *
 * The archives live in the running user's cache folder ($XDG_CACHE_HOME, by default
 * ~/.cache, then the application's name and "class-data"), which the user can always write,
 * also for an install for all users. Each file is named after the version folder and a key of
 * the runtime (its folder, VM version and modules image), so a new version or another runtime
 * gets an archive of its own.
 */
final class ClassData {
    static final String FOLDER = "class-data";
    /** The magic number that opens a static archive of the JVMs this runs on. */
    static final int STATIC_MAGIC = 0xf00baba2;
    // A making that is older than this was abandoned (its maker was killed): it may start again.
    private static final long ABANDONED_MS = 30L * 60 * 1000;
    // Options through which a launch file makes its own choice about class data; it keeps it.
    private static final String[] OWN_CHOICE = {"-Xshare", "-XX:SharedArchiveFile", "-XX:ArchiveClassesAtExit",
            "-XX:SharedClassListFile", "-XX:DumpLoadedClassList", "-XX:+AutoCreateSharedArchive"};

    final Path archive;
    final Path classList;
    final Path making;
    final Path failed;
    /** What the archive was, as a file, when the runtime had checked its checksums (see seal). */
    final Path checked;
    /** The JVM options for this start; empty when there is nothing to use or record. */
    final List<String> options;

    private ClassData(Path archive, List<String> options) {
        this.archive = archive;
        String base = archive.getFileName().toString();
        base = base.substring(0, base.length() - ".jsa".length());
        this.classList = archive.resolveSibling(base + ".classlist");
        this.making = archive.resolveSibling(base + ".making");
        this.failed = archive.resolveSibling(base + ".failed");
        this.checked = archive.resolveSibling(base + ".checked");
        this.options = options;
    }

    /** Names the files; the options are chosen by forStart. */
    static ClassData of(Path archive) {
        return new ClassData(archive, Collections.<String>emptyList());
    }

    private ClassData with(List<String> options) {
        return new ClassData(archive, options);
    }

    boolean recording() {
        return !options.isEmpty() && options.get(0).startsWith("-XX:DumpLoadedClassList=");
    }

    /**
     * What the start of the version in appFolder on this runtime does about class data: use the
     * archive, record the class list for one, or nothing (each said in the log). Null when the
     * application's name gives no cache folder.
     */
    static ClassData forStart(String appName, Path appFolder, LaunchFile app) {
        for (String option : app.jvmOptions) {
            for (String own : OWN_CHOICE) {
                if (option.startsWith(own)) {
                    GuMain.say("Class data: the launch file chooses its own (" + option + ")");
                    return null;
                }
            }
        }
        Path folder = cacheFolder(appName);
        if (folder == null) {
            return null;
        }
        ClassData files = of(folder.resolve(appFolder.getFileName() + "-" + runtimeKey() + ".jsa"));
        if (Files.isRegularFile(files.archive)) {
            String refusal = refusal(files.archive);
            if (refusal == null) {
                GuMain.say("Class-data archive: using " + files.archive);
                List<String> use = new ArrayList<>();
                use.add("-XX:SharedArchiveFile=" + files.archive);
                use.add("-Xshare:auto");
                // The header is all that was judged here: a body damaged on disk would otherwise abort
                // the JVM, on every start, where its checksums make it start without the archive. They
                // cost a read of the whole archive, so they are left out while it is still the very file
                // whose checksums the maker had checked.
                if (!files.sealed()) {
                    GuMain.say("Class-data archive: changed since its checksums were checked; the JVM checks them");
                    use.add("-XX:+VerifySharedSpaces");
                }
                return files.with(use);
            }
            GuMain.say("Class-data archive " + files.archive + " ignored: " + refusal + "; it is made again");
            deleteQuietly(files.archive);
            deleteQuietly(files.checked);
        }
        if (Files.exists(files.failed, LinkOption.NOFOLLOW_LINKS)) {
            GuMain.say("Class-data archive: none for this version on this runtime (making it failed before, see "
                    + files.failed + ")");
            return files;
        }
        if (!claim(files)) {
            return files;
        }
        GuMain.say("Class-data archive: none yet; recording the classes this start loads for " + files.archive);
        return files.with(Collections.singletonList("-XX:DumpLoadedClassList=" + files.classList));
    }

    /** Takes the making of the archive for this start; false when another start has it. */
    private static boolean claim(ClassData files) {
        try {
            Files.createDirectories(files.making.getParent());
            try {
                Files.createFile(files.making);
                return true;
            } catch (FileAlreadyExistsException e) {
                BasicFileAttributes attrs = Files.readAttributes(files.making, BasicFileAttributes.class,
                        LinkOption.NOFOLLOW_LINKS);
                if (System.currentTimeMillis() - attrs.lastModifiedTime().toMillis() < ABANDONED_MS) {
                    GuMain.say("Class-data archive: another start is making it");
                    return false;
                }
                Files.delete(files.making);
                Files.createFile(files.making);
                return true;
            }
        } catch (IOException e) {
            GuMain.say("Class-data archive: cannot use " + files.making.getParent() + ": " + e);
            return false;
        }
    }

    /**
     * Starts the maker for a start that recorded its class list: it waits for the application
     * (pid) to end, or for waitMs, then makes the archive for classPath. A maker that cannot be
     * started gives the making up for another start.
     */
    void makeAfter(long pid, String classPath, long waitMs) {
        Path java = Paths.get(System.getProperty("java.home"), "bin", "java");
        List<String> command = new ArrayList<>();
        command.add("nice");
        command.add("-n");
        command.add("19");
        command.add(java.toString());
        // A short life in the background: start quickly and stay small.
        command.add("-XX:TieredStopAtLevel=1");
        command.add("-XX:+UseSerialGC");
        command.add("-Xmx64m");
        command.add("-cp");
        command.add(System.getProperty("java.class.path"));
        command.add(ClassDataMaker.class.getName());
        command.add(Long.toString(pid));
        command.add(Long.toString(waitMs));
        command.add(archive.toString());
        command.add(classPath);
        Path log = archive.resolveSibling(failed.getFileName().toString().replace(".failed", ".log"));
        try {
            new ProcessBuilder(command).redirectErrorStream(true).redirectInput(ProcessBuilder.Redirect.PIPE)
                    .redirectOutput(ProcessBuilder.Redirect.to(log.toFile())).start().getOutputStream().close();
            GuMain.say("Class-data archive: made in the background once " + pid + " ends or after " + waitMs
                    + " ms (log " + log + ")");
        } catch (IOException e) {
            GuMain.say("Class-data archive: cannot start its maker: " + e);
            abandon();
        }
    }

    /**
     * The archive as a file: its device, inode, size, and the times of its last change of content
     * and of status, in milliseconds (a finer unit would load the time API's classes on every
     * start). Whatever writes into it, replaces it or moves it changes one of them. Null when it
     * cannot be read.
     */
    static String identity(Path file) {
        try {
            Map<String, Object> a = Files.readAttributes(file, "unix:dev,ino,size,lastModifiedTime,ctime",
                    LinkOption.NOFOLLOW_LINKS);
            return a.get("dev") + " " + a.get("ino") + " " + a.get("size") + " "
                    + ((FileTime) a.get("lastModifiedTime")).toMillis() + " " + ((FileTime) a.get("ctime")).toMillis();
        } catch (IOException | UnsupportedOperationException | IllegalArgumentException e) {
            return null;
        }
    }

    /**
     * Records the archive in place as the file the runtime's checksums were checked on, written
     * under a private name and moved over the old record. Without the record, starts have the
     * JVM check the checksums every time.
     */
    void seal() throws IOException {
        String now = identity(archive);
        if (now != null) {
            HttpCache.replace(checked, (now + "\n").getBytes(StandardCharsets.UTF_8));
        }
    }

    /** True while the archive is the file its record names. */
    boolean sealed() {
        if (!Files.isRegularFile(checked, LinkOption.NOFOLLOW_LINKS)) {
            return false;
        }
        byte[] record = new byte[200];
        int n;
        try {
            n = readStart(checked, record);
        } catch (IOException e) {
            return false;
        }
        String now = identity(archive);
        return now != null && n < record.length
                && (now + "\n").equals(new String(record, 0, n, StandardCharsets.UTF_8));
    }

    /**
     * Fills into from the start of file, as far as the file goes; the bytes read. A plain stream
     * rather than a channel: fewer classes to load before the start.
     */
    private static int readStart(Path file, byte[] into) throws IOException {
        int n = 0;
        try (InputStream in = new FileInputStream(file.toFile())) {
            int got;
            while (n < into.length && (got = in.read(into, n, into.length - n)) > 0) {
                n += got;
            }
        }
        return n;
    }

    /** Gives the making up without a mark, so a later start tries again. */
    void abandon() {
        deleteQuietly(classList);
        deleteQuietly(making);
    }

    /**
     * Why the JVM would not take the file as an archive of this runtime, or null: it must open
     * with the static archive's magic number and name this VM's version in its header.
     */
    static String refusal(Path file) {
        byte[] head = new byte[4096];
        int n;
        try {
            n = readStart(file, head);
        } catch (IOException e) {
            return "unreadable (" + e + ")";
        }
        if (n < 4) {
            return "too short to be an archive";
        }
        int magic = (head[0] & 0xff) | (head[1] & 0xff) << 8 | (head[2] & 0xff) << 16 | (head[3] & 0xff) << 24;
        if (magic != STATIC_MAGIC) {
            return "not a class-data archive";
        }
        String header = new String(head, 0, n, StandardCharsets.ISO_8859_1);
        if (!header.contains(System.getProperty("java.vm.version"))) {
            return "made by another JVM than " + System.getProperty("java.vm.version");
        }
        return null;
    }

    /**
     * The runtime's part of an archive's name: a hash of the runtime's folder, its VM version
     * and the size and time of its modules image, which a runtime installed again changes.
     */
    static String runtimeKey() {
        String home = System.getProperty("java.home");
        StringBuilder identity = new StringBuilder(home).append('\n').append(System.getProperty("java.vm.version"));
        try {
            BasicFileAttributes modules = Files.readAttributes(Paths.get(home, "lib", "modules"),
                    BasicFileAttributes.class);
            identity.append('\n').append(modules.size()).append('\n').append(modules.lastModifiedTime().toMillis());
        } catch (IOException e) {
            identity.append("\nno modules image");
        }
        long hash = 0xcbf29ce484222325L;
        for (byte b : identity.toString().getBytes(StandardCharsets.UTF_8)) {
            hash = (hash ^ (b & 0xff)) * 0x100000001b3L;
        }
        // Not String.format: its formatter and patterns would be loaded on every start for this.
        String hex = Long.toHexString(hash);
        return "0000000000000000".substring(hex.length()) + hex;
    }

    /**
     * The running user's folder for the archives of appName, or null when the name cannot
     * name a folder.
     */
    static Path cacheFolder(String appName) {
        if (appName.isEmpty() || appName.contains("/") || appName.equals(".") || appName.equals("..")) {
            return null;
        }
        String xdg = System.getenv("XDG_CACHE_HOME");
        Path base = xdg != null && xdg.startsWith("/") ? Paths.get(xdg)
                : Paths.get(System.getProperty("user.home"), ".cache");
        return base.resolve(appName).resolve(FOLDER);
    }

    /** Removes every file of the archives of a version folder, for all runtimes. */
    static void removeFor(String appName, Path versionFolder) {
        Path folder = cacheFolder(appName);
        if (folder == null || !Files.isDirectory(folder)) {
            return;
        }
        String prefix = versionFolder.getFileName() + "-";
        try (DirectoryStream<Path> files = Files.newDirectoryStream(folder)) {
            for (Path p : files) {
                if (p.getFileName().toString().startsWith(prefix)) {
                    deleteQuietly(p);
                }
            }
        } catch (IOException e) {
            GuMain.say("Class-data archive: cannot clear " + folder + ": " + e);
        }
    }

    static void deleteQuietly(Path p) {
        try {
            Files.deleteIfExists(p);
        } catch (IOException e) {
            // Left for a later start: the name of a stale file is never used for anything else.
        }
    }
}
