package tessaron.gu;

import java.io.IOException;
import java.nio.channels.FileChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.util.Arrays;
import java.util.Optional;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;

/**
 * Makes the class-data archive of one application version on this runtime from the class list
 * its first start recorded (see ClassData), at the priority it was started with (the lowest).
 *
 * Command line: ClassDataMaker <pid> <wait ms> <archive> <class path>
 *
 * It waits for the application (pid) to end, or for the wait, so that the list holds what a
 * start loads; dumps the archive under a private name; has the runtime check that it takes the
 * archive with this class path; and only then moves it into place, where a starting JVM sees
 * it whole or not at all. A dump or check that fails leaves the ".failed" mark, so later starts
 * do not try again for this version and runtime. Status 0 when the archive is in place.
 */
public final class ClassDataMaker {
    public static void main(String[] args) {
        if (args.length != 4) {
            System.out.println("usage: ClassDataMaker <pid> <wait ms> <archive> <class path>");
            System.exit(2);
        }
        ClassData files = ClassData.of(Paths.get(args[2]));
        int status;
        try {
            waitFor(Long.parseLong(args[0]), Long.parseLong(args[1]));
            status = make(files, args[3]);
        } finally {
            files.abandon();
        }
        System.exit(status);
    }

    static void waitFor(long pid, long waitMs) {
        Optional<ProcessHandle> app = ProcessHandle.of(pid);
        if (!app.isPresent()) {
            return;
        }
        try {
            app.get().onExit().get(waitMs, TimeUnit.MILLISECONDS);
        } catch (TimeoutException e) {
            log("the application still runs after " + waitMs + " ms: making the archive of what it loaded so far");
        } catch (InterruptedException | ExecutionException e) {
            log("waiting for the application: " + e);
        }
    }

    static int make(ClassData files, String classPath) {
        long self = ProcessHandle.current().pid();
        Path list = files.archive.resolveSibling(files.classList.getFileName() + ".done-" + self);
        Path dump = files.archive.resolveSibling(files.archive.getFileName() + ".tmp-" + self);
        try {
            if (!completeLines(files.classList, list)) {
                log("the recorded class list is empty; a later start records it again");
                return 1;
            }
            String java = Paths.get(System.getProperty("java.home"), "bin", "java").toString();
            if (run(java, "-Xshare:dump", "-XX:SharedClassListFile=" + list, "-XX:SharedArchiveFile=" + dump,
                    "-cp", classPath) != 0) {
                return fail(files, "the dump failed");
            }
            // The checksums are checked here, once, so that starts need not read the whole archive.
            if (run(java, "-Xshare:on", "-XX:+VerifySharedSpaces", "-XX:SharedArchiveFile=" + dump, "-cp", classPath,
                    "-version") != 0) {
                return fail(files, "the runtime does not take the archive it dumped");
            }
            settle(dump);
            Files.move(dump, files.archive, StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
            log("archive in place: " + files.archive);
            files.seal();
            removeOtherRuntimes(files.archive);
            return 0;
        } catch (IOException e) {
            log("cannot make the archive: " + e);
            return 1;
        } finally {
            ClassData.deleteQuietly(list);
            ClassData.deleteQuietly(dump);
        }
    }

    /** The dumped archive on disk before its rename: a crash must not leave its name over a body never written. */
    static void settle(Path dump) throws IOException {
        try (FileChannel channel = FileChannel.open(dump, StandardOpenOption.READ)) {
            channel.force(true);
        }
    }

    /**
     * Copies the lines of from that are whole (the application may still be writing it) to to;
     * false when there are none.
     */
    static boolean completeLines(Path from, Path to) throws IOException {
        if (!Files.isRegularFile(from)) {
            return false;
        }
        byte[] bytes = Files.readAllBytes(from);
        int end = bytes.length;
        while (end > 0 && bytes[end - 1] != '\n') {
            end--;
        }
        if (end == 0) {
            return false;
        }
        Files.write(to, Arrays.copyOf(bytes, end));
        return true;
    }

    /** The archives of the same version for other runtimes: no start uses them any more. */
    static void removeOtherRuntimes(Path archive) {
        String name = archive.getFileName().toString();
        // The version folder's name and "-", before the runtime's key and ".jsa".
        String prefix = name.substring(0, name.length() - ClassData.runtimeKey().length() - ".jsa".length());
        try (DirectoryStream<Path> files = Files.newDirectoryStream(archive.getParent())) {
            for (Path p : files) {
                String other = p.getFileName().toString();
                if (other.startsWith(prefix) && !other.startsWith(name.substring(0, name.length() - 4))) {
                    ClassData.deleteQuietly(p);
                }
            }
        } catch (IOException e) {
            log("cannot clear the archives of other runtimes: " + e);
        }
    }

    static int fail(ClassData files, String why) {
        log(why + "; no archive for this version on this runtime");
        try {
            Files.write(files.failed, (why + "\n").getBytes(StandardCharsets.UTF_8));
        } catch (IOException e) {
            log("cannot mark it: " + e);
        }
        return 1;
    }

    static int run(String... command) throws IOException {
        log("running " + String.join(" ", command));
        Process process = new ProcessBuilder(command).inheritIO().start();
        try {
            return process.waitFor();
        } catch (InterruptedException e) {
            process.destroyForcibly();
            Thread.currentThread().interrupt();
            return -1;
        }
    }

    static void log(String line) {
        System.out.println("[ClassData] " + line);
        System.out.flush();
    }

    private ClassDataMaker() {
    }
}
