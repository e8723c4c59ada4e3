package tessaron.gu;

import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.channels.Channels;
import java.nio.channels.SeekableByteChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.OpenOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.SecureDirectoryStream;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.BasicFileAttributeView;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.DigestInputStream;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashSet;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.stream.Stream;

/**
 * Builds a version folder from a patch and the installed folder of the version it starts from.
 * A patch is a signed component archive: its record "TessaronPatch.txt" lists every folder and
 * every file (with its length and SHA-256) of the new version, and its records under "files/"
 * hold the files that are new or changed. The rest is copied from the installed folder, opened
 * from its own descriptor down without following any link, and then every file of the result is
 * checked against the signed list, which must name exactly what the folder holds. Anything that
 * differs (a file changed since it was installed, a list that does not match the patch) is an
 * IOException: the caller then installs the full archive instead.
 */
final class PatchInstall {
    static final String RECORD = "TessaronPatch.txt";
    static final String FILES = "files";
    private static final String MODE = "rwxr-xr-x";

    /** One file of the new version as the signed list states it. */
    static final class FileEntry {
        final byte[] sha256;
        final long length;

        FileEntry(byte[] sha256, long length) {
            this.sha256 = sha256;
            this.length = length;
        }
    }

    /** The signed list of the new version. */
    static final class Manifest {
        String name = "";
        long from = -1;
        long to = -1;
        final List<String> folders = new ArrayList<>();
        final Map<String, FileEntry> files = new LinkedHashMap<>();

        /** The list from the record's text; every path is held to the launcher's path rules. */
        static Manifest parse(byte[] text) throws IOException {
            Manifest m = new Manifest();
            Set<String> paths = new HashSet<>();
            for (String line : new String(text, StandardCharsets.UTF_8).split("\n")) {
                String[] parts = line.split(" ", 2);
                if (parts.length < 2) {
                    continue;
                }
                if (parts[0].equals("name")) {
                    m.name = parts[1];
                } else if (parts[0].equals("from")) {
                    m.from = number(parts[1]);
                } else if (parts[0].equals("to")) {
                    m.to = number(parts[1]);
                } else if (parts[0].equals("folder")) {
                    m.folders.add(newPath(paths, parts[1]));
                } else if (parts[0].equals("file")) {
                    m.addFile(paths, parts[1]);
                }
            }
            if (m.name.isEmpty() || m.from < 0 || m.to < 0) {
                throw new IOException("its list lacks its name, from or to line");
            }
            return m;
        }

        private void addFile(Set<String> paths, String fields) throws IOException {
            String[] parts = fields.split(" ", 3);
            byte[] digest = parts.length == 3 && parts[0].length() == 64 ? SignatureCheck.hexToBytes(parts[0]) : null;
            if (digest == null) {
                throw new IOException("its list has a malformed file line");
            }
            files.put(newPath(paths, parts[2]), new FileEntry(digest, number(parts[1])));
        }

        private static String newPath(Set<String> paths, String path) throws IOException {
            ComponentArchive.checkPath(path);
            if (!paths.add(path)) {
                throw new IOException("its list names " + Updater.printable(path) + " twice");
            }
            return path;
        }

        private static long number(String text) throws IOException {
            if (!text.matches("[0-9]{1,18}")) {
                throw new IOException("its list has a malformed number: " + Updater.printable(text));
            }
            return Long.parseLong(text);
        }
    }

    /**
     * Fills content (an empty private folder) with the version the list names: the patch's
     * unpacked files from patchFiles, the others from the installed folder base in master; then
     * checks it.
     */
    static void build(Manifest m, Path patchFiles, Path master, Path base, Path content) throws IOException {
        for (String folder : m.folders) {
            // In name order a folder comes before what it holds; a parent missing from the list fails here.
            Files.createDirectory(content.resolve(folder), PosixFilePermissions.asFileAttribute(
                    PosixFilePermissions.fromString(MODE)));
        }
        for (String path : m.files.keySet()) {
            Path target = content.resolve(path);
            if (!Files.isDirectory(target.getParent(), LinkOption.NOFOLLOW_LINKS)) {
                throw new IOException("its list names " + Updater.printable(path) + " but not its folder");
            }
            Path given = patchFiles.resolve(path);
            if (Files.isRegularFile(given, LinkOption.NOFOLLOW_LINKS)) {
                Files.move(given, target);
            } else {
                copyInstalled(master, base, path, target);
            }
        }
        if (countEntries(patchFiles, true) != 0) {
            throw new IOException("it holds files its list does not name");
        }
        check(m, content);
    }

    /** Every file is the one the list states, and the folder holds nothing else. */
    static void check(Manifest m, Path content) throws IOException {
        for (Map.Entry<String, FileEntry> e : m.files.entrySet()) {
            Path file = content.resolve(e.getKey());
            if (Files.size(file) != e.getValue().length
                    || !MessageDigest.isEqual(sha256(file), e.getValue().sha256)) {
                throw new IOException(Updater.printable(e.getKey()) + " is not the file its list states"
                        + " (changed since it was installed?)");
            }
            Files.setPosixFilePermissions(file, PosixFilePermissions.fromString(MODE));
        }
        if (countEntries(content, false) != m.files.size() + m.folders.size()) {
            throw new IOException("the new folder does not hold exactly what its list names");
        }
    }

    /** Entries below folder (links count, nothing is followed); with filesOnly, regular files and links. */
    private static long countEntries(Path folder, boolean filesOnly) throws IOException {
        if (!Files.isDirectory(folder, LinkOption.NOFOLLOW_LINKS)) {
            return 0;
        }
        try (Stream<Path> all = Files.walk(folder)) {
            return all.filter(p -> !p.equals(folder))
                    .filter(p -> !filesOnly || !Files.isDirectory(p, LinkOption.NOFOLLOW_LINKS)).count();
        }
    }

    /**
     * Copies master/base/path to target, opening each folder on the way (the version folder
     * itself included) from the one before, never through a link.
     */
    private static void copyInstalled(Path master, Path base, String path, Path target) throws IOException {
        String[] parts = (base + "/" + path).split("/");
        List<DirectoryStream<Path>> opened = new ArrayList<>();
        try {
            DirectoryStream<Path> root = Files.newDirectoryStream(master);
            opened.add(root);
            if (!(root instanceof SecureDirectoryStream)) {
                throw new IOException("the installed folder cannot be read without following links here");
            }
            SecureDirectoryStream<Path> dir = (SecureDirectoryStream<Path>) root;
            for (int i = 0; i < parts.length - 1; i++) {
                Path name = Paths.get(parts[i]);
                if (!dir.getFileAttributeView(name, BasicFileAttributeView.class, LinkOption.NOFOLLOW_LINKS)
                        .readAttributes().isDirectory()) {
                    String what = i == 0 ? "version folder"
                            : Updater.printable(String.join("/", Arrays.copyOfRange(parts, 1, i + 1)));
                    throw new IOException("the installed " + what + " is not a plain folder");
                }
                // NOFOLLOW_LINKS holds even if a link takes its place after the look above.
                dir = dir.newDirectoryStream(name, LinkOption.NOFOLLOW_LINKS);
                opened.add(dir);
            }
            Path name = Paths.get(parts[parts.length - 1]);
            BasicFileAttributes attributes = dir.getFileAttributeView(name, BasicFileAttributeView.class,
                    LinkOption.NOFOLLOW_LINKS).readAttributes();
            if (!attributes.isRegularFile()) {
                throw new IOException("the installed " + Updater.printable(path) + " is not a plain file");
            }
            Set<OpenOption> read = Set.of(StandardOpenOption.READ, LinkOption.NOFOLLOW_LINKS);
            try (SeekableByteChannel channel = dir.newByteChannel(name, read);
                    InputStream in = Channels.newInputStream(channel);
                    OutputStream out = Files.newOutputStream(target, StandardOpenOption.CREATE_NEW,
                            StandardOpenOption.WRITE, LinkOption.NOFOLLOW_LINKS)) {
                in.transferTo(out);
            }
        } catch (java.nio.file.NoSuchFileException e) {
            throw new IOException("the installed version lacks " + Updater.printable(path));
        } finally {
            for (DirectoryStream<Path> d : opened) {
                d.close();
            }
        }
    }

    static byte[] sha256(Path file) throws IOException {
        MessageDigest digest;
        try {
            digest = MessageDigest.getInstance("SHA-256");
        } catch (NoSuchAlgorithmException e) {
            throw new IOException("no SHA-256 in this runtime", e);
        }
        try (InputStream in = new DigestInputStream(Files.newInputStream(file, LinkOption.NOFOLLOW_LINKS), digest)) {
            in.transferTo(OutputStream.nullOutputStream());
        }
        return digest.digest();
    }

    private PatchInstall() {
    }
}
