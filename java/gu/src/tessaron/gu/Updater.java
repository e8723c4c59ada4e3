package tessaron.gu;

import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.URI;
import java.net.http.HttpClient;
import java.net.http.HttpRequest;
import java.net.http.HttpResponse;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.FileVisitResult;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.SimpleFileVisitor;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.PosixFilePermissions;
import java.time.Duration;
import java.util.ArrayList;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import org.tukaani.xz.LZMAInputStream;

/**
 * Installs newer versions of a component from the update URL, laid out like the runtime's:
 * "Tessaron-NAME-version.txt" (first word: the version) and
 * "Tessaron-NAME-VERSION-archive.p2.l2" (the LZMA-compressed signed component archive).
 *
 * A download goes to a ".part" file in the master folder's private "TessaronDownloads" folder
 * and continues there with a Range request after an interruption. The finished archive is
 * decompressed into a fresh private folder, checked against the trusted keys, and only then
 * unpacked and renamed to its version folder, so no version folder ever holds unchecked code.
 */
final class Updater {
    static final String DOWNLOADS = "TessaronDownloads";
    static final String KEY_LIST = "Tessaron-keys.p2";
    static final String KEY_LIST_RECORD = "TessaronKeys.txt";
    private static final String KEY_CACHE = "TrustedKeys.txt";
    // A decompressed archive larger than this is no component of ours.
    private static final long MAX_ARCHIVE = 4L << 30;
    // A key list is a few keys; a version file's first word is at most 18 digits.
    private static final long MAX_KEY_LIST = 1L << 20;
    private static final int VERSION_TEXT_READ = 64;
    private static final int ATTEMPTS = 3;

    private final Path master;
    private final String baseUrl;
    private final Duration checkTimeout;
    private final HttpClient client;
    private final EnvProxy proxy;
    private final List<SignatureCheck.PublicKey> keys = new ArrayList<>();
    private boolean keyListLoaded;

    Updater(Path master, String baseUrl, SignatureCheck.PublicKey headerKey, Duration checkTimeout,
            Map<String, String> env) {
        this.master = master;
        this.baseUrl = baseUrl.endsWith("/") ? baseUrl : baseUrl + "/";
        this.checkTimeout = checkTimeout;
        this.proxy = new EnvProxy(env);
        this.client = HttpClient.newBuilder()
                .connectTimeout(checkTimeout)
                .followRedirects(HttpClient.Redirect.NORMAL)
                .proxy(proxy)
                .build();
        keys.add(headerKey);
    }

    /** The update URL as a client fetches it, for the log. */
    String describe() {
        return baseUrl + " (" + proxy.describe(URI.create(baseUrl)) + ")";
    }

    /** The version the server offers for component; null (logged) when there is none. */
    String remoteVersion(String component) {
        URI uri = URI.create(baseUrl + "Tessaron-" + component + "-version.txt");
        try {
            HttpResponse<InputStream> response = client.send(
                    HttpRequest.newBuilder(uri).timeout(checkTimeout).GET().build(),
                    HttpResponse.BodyHandlers.ofInputStream());
            byte[] head;
            // Only the first word counts, so no more than its start is read: the heap this
            // runs in may be the application's.
            try (InputStream body = response.body()) {
                if (response.statusCode() != 200) {
                    GuMain.say("Update check: " + uri + " answered HTTP " + response.statusCode() + "; no update");
                    return null;
                }
                head = body.readNBytes(VERSION_TEXT_READ);
            }
            String text = new String(head, StandardCharsets.ISO_8859_1);
            String version = text.split("[\r\n ]", 2)[0];
            if (VersionFolders.versionOf("Tessaron-" + component + "-" + version + "-complete", component) < 0) {
                GuMain.say("Update check: " + uri + " names no version (\"" + abbreviate(version) + "\"); no update");
                return null;
            }
            return version;
        } catch (IOException e) {
            GuMain.say("Update check: cannot fetch " + uri + " within " + checkTimeout.toMillis() + " ms: " + e
                    + "; no update");
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
        return null;
    }

    /**
     * Adds the keys named in the server's signed key list, when one of the keys trusted so
     * far (the installer's, or one from a list accepted earlier) signed it. A vendor rotates
     * its signing key by publishing a list with the new key, signed with the old one. Fetched
     * once, when the first download is to be checked.
     */
    private void loadKeyList() {
        if (keyListLoaded) {
            return;
        }
        keyListLoaded = true;
        Path downloads = downloadsFolder();
        if (downloads == null) {
            return;
        }
        Path cache = downloads.resolve(KEY_CACHE);
        addKeys(cache, "accepted earlier");
        URI uri = URI.create(baseUrl + KEY_LIST);
        Path list = downloads.resolve(KEY_LIST + ".new");
        try {
            Files.deleteIfExists(list);
            HttpResponse<InputStream> response = client.send(
                    HttpRequest.newBuilder(uri).timeout(checkTimeout).GET().build(),
                    HttpResponse.BodyHandlers.ofInputStream());
            try (InputStream body = response.body()) {
                if (response.statusCode() != 200) {
                    GuMain.say("Key list: " + uri + " answered HTTP " + response.statusCode() + "; trusting "
                            + keys.size() + " key(s)");
                    return;
                }
                copy(body, list, false, MAX_KEY_LIST);
            }
            ComponentArchive.Verdict verdict = ComponentArchive.check(list, keys);
            if (!verdict.verified) {
                GuMain.say("Key list: refused (" + verdict.reason + "); trusting " + keys.size() + " key(s)");
                return;
            }
            byte[] text = ComponentArchive.readRecord(list, KEY_LIST_RECORD);
            if (text == null) {
                GuMain.say("Key list: signed, but holds no " + KEY_LIST_RECORD);
                return;
            }
            Path fresh = downloads.resolve(KEY_CACHE + ".new");
            Files.write(fresh, text);
            Files.move(fresh, cache, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
            addKeys(cache, "from the signed key list");
        } catch (IOException e) {
            GuMain.say("Key list: cannot fetch " + uri + ": " + e + "; trusting " + keys.size() + " key(s)");
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        } finally {
            try {
                Files.deleteIfExists(list);
            } catch (IOException e) {
                GuMain.say("Key list: cannot remove " + list + ": " + e);
            }
        }
    }

    private void addKeys(Path file, String origin) {
        if (!Files.isRegularFile(file, LinkOption.NOFOLLOW_LINKS)) {
            return;
        }
        try {
            Set<String> known = new LinkedHashSet<>();
            for (SignatureCheck.PublicKey k : keys) {
                known.add(k.text.toUpperCase());
            }
            for (String line : Files.readAllLines(file, StandardCharsets.US_ASCII)) {
                SignatureCheck.PublicKey key = SignatureCheck.parse(line);
                if (key != null && known.add(key.text.toUpperCase())) {
                    keys.add(key);
                    GuMain.say("Key list: trusting key " + key.shortName() + " " + origin);
                }
            }
        } catch (IOException e) {
            GuMain.say("Key list: cannot read " + file + ": " + e);
        }
    }

    /**
     * Downloads, checks and installs version of component as its version folder. False (with
     * the reason logged) when anything fails; an interrupted download is kept for the next try.
     */
    boolean install(String component, String version) {
        Path downloads = downloadsFolder();
        if (downloads == null) {
            return false;
        }
        String archiveName = "Tessaron-" + component + "-" + version + "-archive.p2.l2";
        Path part = downloads.resolve(archiveName + ".part");
        removeStaleParts(downloads, part);
        boolean complete = false;
        for (int attempt = 1; attempt <= ATTEMPTS && !complete; attempt++) {
            complete = download(URI.create(baseUrl + archiveName), part);
        }
        if (!complete) {
            GuMain.say("Update: giving up on " + archiveName + " for now; the next start continues the download");
            return false;
        }
        removeAbandonedWork();
        Path work = null;
        try {
            // An unpredictable private folder (mode 0700): nobody else can place or change anything in it.
            work = Files.createTempDirectory(master, "TessaronUpdate-");
            Path plain = work.resolve("archive.p2");
            decompress(part, plain);
            Files.delete(part);
            loadKeyList();
            ComponentArchive.Verdict verdict = ComponentArchive.check(plain, keys);
            if (!verdict.verified) {
                GuMain.say("Update: REFUSED version " + version + " of " + component + ": " + verdict.reason);
                return false;
            }
            GuMain.say("Update: verified version " + version + " of " + component + " (signed by key "
                    + keys.get(verdict.keyIndex).shortName() + ")");
            Path content = work.resolve("content");
            Files.createDirectory(content, PosixFilePermissions.asFileAttribute(
                    PosixFilePermissions.fromString("rwxr-xr-x")));
            ComponentArchive.unpack(plain, content);
            if (!Files.isRegularFile(content.resolve(LaunchFile.FILE_NAME), LinkOption.NOFOLLOW_LINKS)) {
                GuMain.say("Update: REFUSED version " + version + " of " + component + ": it has no "
                        + LaunchFile.FILE_NAME);
                return false;
            }
            Path target = master.resolve("Tessaron-" + component + "-" + version + "-complete");
            Files.move(content, target, StandardCopyOption.ATOMIC_MOVE);
            GuMain.say("Update: installed version " + version + " of " + component + " in " + target);
            return true;
        } catch (IOException e) {
            GuMain.say("Update: cannot install version " + version + " of " + component + ": " + e);
            try {
                Files.deleteIfExists(part);
            } catch (IOException ignored) {
                // Nothing more to do: the next start downloads it afresh.
            }
            return false;
        } finally {
            if (work != null) {
                deleteTree(work);
            }
        }
    }

    /** One attempt: true when part holds the whole archive. */
    private boolean download(URI uri, Path part) {
        long have = 0;
        try {
            if (Files.isRegularFile(part, LinkOption.NOFOLLOW_LINKS)) {
                have = Files.size(part);
            }
            HttpRequest.Builder request = HttpRequest.newBuilder(uri).timeout(checkTimeout).GET();
            if (have > 0) {
                request.header("Range", "bytes=" + have + "-");
            }
            HttpResponse<InputStream> response = client.send(request.build(),
                    HttpResponse.BodyHandlers.ofInputStream());
            try (InputStream body = response.body()) {
                int status = response.statusCode();
                long offset;
                if (status == 206 && have > 0 && contentRangeStart(response) == have) {
                    offset = have;
                    GuMain.say("Update: resuming " + uri + " at byte " + have + " (HTTP 206)");
                } else if (status == 200) {
                    offset = 0;
                    GuMain.say("Update: downloading " + uri + (have > 0 ? " from the start (the server sent it whole)" : ""));
                } else if (status == 416) {
                    Files.deleteIfExists(part);
                    GuMain.say("Update: the server refused to continue " + uri + " at byte " + have
                            + "; starting afresh");
                    return false;
                } else {
                    GuMain.say("Update: " + uri + " answered HTTP " + status);
                    return false;
                }
                long expected = response.headers().firstValueAsLong("Content-Length").orElse(-1);
                long got = copy(body, part, offset > 0, MAX_ARCHIVE - offset);
                long total = offset + got;
                if (expected >= 0 && got != expected) {
                    GuMain.say("Update: download of " + uri + " interrupted after " + total + " bytes (" + got
                            + " of " + expected + " in this request); kept for resuming");
                    return false;
                }
                GuMain.say("Update: downloaded " + uri + " (" + total + " bytes"
                        + (offset > 0 ? ", " + offset + " of them before the interruption" : "") + ")");
                return true;
            }
        } catch (IOException e) {
            long size = sizeOf(part);
            GuMain.say("Update: download of " + uri + " interrupted after " + size + " bytes: " + e
                    + "; kept for resuming");
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
        return false;
    }

    /**
     * Copies body to part, at most limit bytes. What arrived before a failure stays in the
     * file, for the next attempt to continue after it; a body beyond the limit leaves none.
     */
    private static long copy(InputStream body, Path part, boolean append, long limit) throws IOException {
        long written = 0;
        byte[] buffer = new byte[65536];
        try (OutputStream out = Files.newOutputStream(part, StandardOpenOption.CREATE, StandardOpenOption.WRITE,
                append ? StandardOpenOption.APPEND : StandardOpenOption.TRUNCATE_EXISTING, LinkOption.NOFOLLOW_LINKS)) {
            int n;
            while ((n = body.read(buffer)) >= 0) {
                written += n;
                if (written > limit) {
                    break;
                }
                out.write(buffer, 0, n);
            }
        }
        if (written > limit) {
            Files.deleteIfExists(part);
            throw new IOException("more than " + limit + " bytes; refused");
        }
        return written;
    }

    private static long contentRangeStart(HttpResponse<?> response) {
        String range = response.headers().firstValue("Content-Range").orElse("");
        java.util.regex.Matcher m = java.util.regex.Pattern.compile("bytes (\\d+)-\\d+/(\\d+|\\*)").matcher(range);
        return m.matches() ? Long.parseLong(m.group(1)) : -1;
    }

    private static void decompress(Path from, Path to) throws IOException {
        try (InputStream in = new LZMAInputStream(Files.newInputStream(from), 256 * 1024);
                OutputStream out = Files.newOutputStream(to, StandardOpenOption.CREATE_NEW)) {
            byte[] buffer = new byte[65536];
            long total = 0;
            int n;
            while ((n = in.read(buffer)) >= 0) {
                total += n;
                if (total > MAX_ARCHIVE) {
                    throw new IOException("the archive decompresses to more than " + MAX_ARCHIVE + " bytes");
                }
                out.write(buffer, 0, n);
            }
        }
    }

    /** The private downloads folder, made when missing; null (logged) when it cannot be trusted. */
    private Path downloadsFolder() {
        Path folder = master.resolve(DOWNLOADS);
        try {
            if (!Files.exists(folder, LinkOption.NOFOLLOW_LINKS)) {
                Files.createDirectory(folder, PosixFilePermissions.asFileAttribute(
                        PosixFilePermissions.fromString("rwx------")));
            }
            String why = VersionFolders.distrust(folder);
            if (why == null && !Files.getPosixFilePermissions(folder, LinkOption.NOFOLLOW_LINKS)
                    .equals(PosixFilePermissions.fromString("rwx------"))) {
                why = "others can read it";
            }
            if (why != null) {
                GuMain.say("Update: not using " + folder + ": " + why);
                return null;
            }
            return folder;
        } catch (IOException e) {
            GuMain.say("Update: cannot create " + folder + ": " + e);
            return null;
        }
    }

    /**
     * Removes the private working folders that a killed DedarurAvuzuvo left behind. One that
     * is younger than a day may still be in use by another start, so it stays.
     */
    private void removeAbandonedWork() {
        long dayAgo = System.currentTimeMillis() - 24L * 3600 * 1000;
        try (DirectoryStream<Path> entries = Files.newDirectoryStream(master, "TessaronUpdate-*")) {
            for (Path p : entries) {
                if (VersionFolders.distrust(p) == null
                        && Files.getLastModifiedTime(p, LinkOption.NOFOLLOW_LINKS).toMillis() < dayAgo) {
                    GuMain.say("Update: removing abandoned working folder " + p.getFileName());
                    deleteTree(p);
                }
            }
        } catch (IOException e) {
            GuMain.say("Update: cannot clear abandoned working folders: " + e);
        }
    }

    private static void removeStaleParts(Path downloads, Path keep) {
        try (DirectoryStream<Path> entries = Files.newDirectoryStream(downloads, "*.part")) {
            for (Path p : entries) {
                if (!p.equals(keep)) {
                    Files.deleteIfExists(p);
                }
            }
        } catch (IOException e) {
            GuMain.say("Update: cannot clear old downloads: " + e);
        }
    }

    private static long sizeOf(Path p) {
        try {
            return Files.size(p);
        } catch (IOException e) {
            return 0;
        }
    }

    private static String abbreviate(String text) {
        return text.length() > 40 ? text.substring(0, 40) + "..." : text;
    }

    /** Deletes folder and everything in it; links are removed, never followed. */
    static void deleteTree(Path folder) {
        try {
            Files.walkFileTree(folder, new SimpleFileVisitor<Path>() {
                @Override
                public FileVisitResult visitFile(Path file, BasicFileAttributes attrs) throws IOException {
                    Files.delete(file);
                    return FileVisitResult.CONTINUE;
                }

                @Override
                public FileVisitResult postVisitDirectory(Path dir, IOException e) throws IOException {
                    Files.delete(dir);
                    return FileVisitResult.CONTINUE;
                }
            });
        } catch (IOException e) {
            GuMain.say("Cannot remove " + folder + ": " + e);
        }
    }
}
