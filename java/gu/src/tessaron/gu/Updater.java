package tessaron.gu;

import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.URI;
import java.net.http.HttpClient;
import java.net.http.HttpRequest;
import java.net.http.HttpResponse;
import java.net.http.HttpTimeoutException;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.channels.FileLock;
import java.nio.channels.OverlappingFileLockException;
import java.nio.channels.SeekableByteChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.FileVisitResult;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.SecureDirectoryStream;
import java.nio.file.SimpleFileVisitor;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.BasicFileAttributeView;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.time.Duration;
import java.time.Instant;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.Timer;
import java.util.TimerTask;
import java.util.concurrent.TimeUnit;
import org.tukaani.xz.LZMAInputStream;

/**
 * Installs newer versions of a component from the update URL. For each component the server
 * holds "Tessaron-NAME-update.p2", the vendor's signed statement of the published version (see
 * UpdateMetadata), and "Tessaron-NAME-VERSION-archive.p2.l2", the LZMA-compressed signed
 * component archive; "Tessaron-NAME-version.txt" is there for the launcher and is not read here.
 *
 * Nothing the server says counts before a trusted key's signature holds: the metadata is
 * checked first (its component, a version never older than one seen before, its expiry); the
 * archive is downloaded to at most its stated length into the master folder's private
 * "TessaronDownloads" folder (continued with a Range request after an interruption), and only
 * when its SHA-256 is the stated one is it decompressed, into a fresh private folder, checked
 * against the trusted keys, unpacked and renamed to its version folder. Every request has a
 * deadline for its whole answer, headers and body.
 */
final class Updater {
    static final String DOWNLOADS = "TessaronDownloads";
    static final String KEY_LIST = "Tessaron-keys.p2";
    static final String KEY_LIST_RECORD = "TessaronKeys.txt";
    private static final String KEY_CACHE = "TrustedKeys.txt";
    // The newest version of a component whose signed metadata was ever accepted.
    private static final String SEEN_PREFIX = "TessaronSeen-";
    // The newest version of a component that failed its trial start; never fetched again.
    private static final String BAD_PREFIX = "TessaronBad-";
    // The version of a component whose patch failed here for good: its full archive is fetched instead.
    private static final String NO_PATCH_PREFIX = "TessaronNoPatch-";
    // Held (locked) by the one start that checks and downloads for a master folder.
    private static final String TURN_LOCK = "TessaronUpdating.lock";
    // Held (locked) in a working folder while its start uses it.
    private static final String WORK_LOCK = "TessaronWork.lock";
    private static final String WORK_PREFIX = "TessaronUpdate-";
    // A decompressed archive larger than this is no component of ours.
    private static final long MAX_ARCHIVE = 4L << 30;
    // A key list is a few keys; metadata a few lines and a signature.
    private static final long MAX_KEY_LIST = 1L << 20;
    private static final long MAX_METADATA = 64L << 10;
    // A working folder without its lock younger than this may be one a start has just made.
    private static final long UNLOCKED_GRACE_MS = 60_000;
    private static final int ATTEMPTS = 3;
    // How long a new runtime's class-data archive may take to make, at the lowest priority.
    private static final long DUMP_MS = 300_000;
    // How often a first start that waits for another start's update asks for its turn.
    private static final long TURN_POLL_MS = 200;
    // The slowest download that is still waited for, in bytes a second, on top of checkMs.
    private static final long DEFAULT_MIN_RATE = 16 * 1024;
    // Closes the bodies of answers that outlive their deadline; a daemon, like the update thread.
    private static final Timer WATCHDOG = new Timer("tessaron-update-watchdog", true);

    // Names the product, its version (from the jar's manifest) and the part of it that asks.
    static final String USER_AGENT = "Tessaron/" + productVersion() + " GU";

    private final Path master;
    private final String baseUrl;
    private final Duration checkTimeout;
    private final long minRate;
    private final HttpClient client;
    private final EnvProxy proxy;
    private final SignatureCheck.PublicKey headerKey;
    private final List<SignatureCheck.PublicKey> keys = new ArrayList<>();
    private boolean keyListLoaded;
    // The runtime's component name, the application's name and the DedarurAvuzuvo's own folder,
    // when the runtime is updated too (forRuntime); a new runtime is prepared with them.
    private String runtimeName;
    private String appName = "";
    private Path guFolder;
    // What a start that waits shows of the archive under way: the bytes it holds (those kept
    // from an earlier try included) and its length, -1 before a download begins; then
    // whether it is being checked and unpacked.
    private volatile long progressDone;
    private volatile long progressLength = -1;
    private volatile boolean unpacking;
    // Set once the user cancelled. Written under this object's lock, which the rename into
    // a version folder holds too: after cancel() returns, nothing more is installed.
    private volatile boolean cancelled;
    // The answer being read, closed by cancel() so that a read under way ends at once.
    private volatile Bounded reading;

    Updater(Path master, String baseUrl, SignatureCheck.PublicKey headerKey, Duration checkTimeout,
            Map<String, String> env) {
        this.master = master;
        this.baseUrl = baseUrl.endsWith("/") ? baseUrl : baseUrl + "/";
        this.checkTimeout = checkTimeout;
        this.minRate = Math.max(1, Long.getLong("tessaron.gu.minBytesPerSecond", DEFAULT_MIN_RATE));
        this.proxy = new EnvProxy(env);
        HttpClient.Builder builder = HttpClient.newBuilder()
                .connectTimeout(checkTimeout)
                .followRedirects(HttpClient.Redirect.NORMAL)
                .proxy(proxy);
        if (proxy.hasCredentials()) {
            allowBasicForProxies();
            builder.authenticator(proxy.authenticator());
        }
        this.client = builder.build();
        this.headerKey = headerKey;
        keys.add(headerKey);
    }

    /**
     * The runtime refuses Basic credentials for a proxy's tunnel to an https server by
     * default; a proxy that asks for a user and password mostly asks for Basic. Only Basic is
     * taken off the refused lists, and only when a proxy setting carries credentials; they go
     * to that proxy alone (EnvProxy.authenticator). Read once, when the HTTP client is first
     * made, so this comes before that.
     */
    private static void allowBasicForProxies() {
        for (String property : new String[] {"jdk.http.auth.tunneling.disabledSchemes",
                "jdk.http.auth.proxying.disabledSchemes"}) {
            String value = System.getProperty(property);
            if (value == null) {
                value = runtimeDefault(property);
            }
            if (value == null) {
                continue;
            }
            List<String> kept = new ArrayList<>();
            for (String scheme : value.split(",")) {
                if (!scheme.strip().equalsIgnoreCase("Basic") && !scheme.isBlank()) {
                    kept.add(scheme.strip());
                }
            }
            System.setProperty(property, String.join(",", kept));
        }
    }

    /** property as the runtime's own conf/net.properties sets it, where a system property does not. */
    private static String runtimeDefault(String property) {
        java.util.Properties defaults = new java.util.Properties();
        try (InputStream in = Files.newInputStream(Paths.get(System.getProperty("java.home"), "conf",
                "net.properties"))) {
            defaults.load(in);
        } catch (IOException e) {
            return null;
        }
        return defaults.getProperty(property);
    }

    /** An answer's status for the log; a proxy's refusal says what to change. */
    private String statusText(int status) {
        if (status != 407) {
            return "HTTP " + status;
        }
        return "HTTP 407: " + (proxy.hasCredentials()
                ? "the proxy refused the user and password given in the proxy setting"
                : "the proxy asks for a user and password; give them in the proxy setting as"
                        + " http://USER:PASSWORD@HOST:PORT (percent-encoded)");
    }

    // The HTTP client ends with an error of its own, rather than the answer, when credentials
    // it gave are refused: with a 407 again, or with a 401 as some proxies answer wrong ones.
    private String proxyHint(IOException e) {
        String message = String.valueOf(e.getMessage());
        return proxy.hasCredentials() && (message.contains("authentication attempts")
                || message.contains("No credentials provided"))
                ? " (credentials were refused: check the user and password given in the proxy setting)" : "";
    }

    private static String productVersion() {
        String version = Updater.class.getPackage() == null ? null
                : Updater.class.getPackage().getImplementationVersion();
        return version == null || !version.matches("[0-9A-Za-z.+-]{1,40}") ? "unknown" : version;
    }

    /** Updates the runtime named runtimeName as well, for the application appName and the DedarurAvuzuvo in guFolder. */
    void forRuntime(String runtimeName, String appName, Path guFolder) {
        this.runtimeName = runtimeName;
        this.appName = appName;
        this.guFolder = guFolder;
    }

    /** The update URL as a client fetches it, for the log. */
    String describe() {
        return baseUrl + " (" + proxy.describe(URI.create(baseUrl)) + ")";
    }

    /**
     * An answer whose body is closed at its deadline, so that no read waits longer: a server
     * that sends headers and then nothing, or trickles, ends at the deadline like one that
     * never answers.
     */
    private static final class Bounded implements java.io.Closeable {
        final HttpResponse<InputStream> response;
        private final TimerTask alarm;
        private volatile boolean expired;

        Bounded(HttpResponse<InputStream> response, long deadline) {
            this.response = response;
            this.alarm = new TimerTask() {
                @Override
                public void run() {
                    expired = true;
                    try {
                        response.body().close();
                    } catch (IOException | RuntimeException ignored) {
                        // The reader sees the end of its stream either way; the watchdog
                        // thread must live on for the other answers.
                    }
                }
            };
            WATCHDOG.schedule(alarm, Math.max(0, (deadline - System.nanoTime()) / 1_000_000));
        }

        boolean expired() {
            return expired;
        }

        @Override
        public void close() throws IOException {
            alarm.cancel();
            response.body().close();
        }
    }

    /** Sends a GET whose headers must arrive before deadline (System.nanoTime()), with headers (name, value...). */
    private Bounded send(URI uri, long deadline, String... headers) throws IOException, InterruptedException {
        long left = deadline - System.nanoTime();
        if (left <= 0) {
            throw new HttpTimeoutException("no time left for the request");
        }
        HttpRequest.Builder request = HttpRequest.newBuilder(uri).timeout(Duration.ofNanos(left)).GET()
                .header("User-Agent", USER_AGENT);
        for (int i = 0; i + 1 < headers.length; i += 2) {
            request.header(headers[i], headers[i + 1]);
        }
        return new Bounded(client.send(request.build(), HttpResponse.BodyHandlers.ofInputStream()), deadline);
    }

    private long checkDeadline() {
        return System.nanoTime() + checkTimeout.toNanos();
    }

    /**
     * A small answer read whole: at most max bytes, all of it before the deadline. Null (with
     * the reason logged by the prefix what) when the server did not give one.
     *
     * These files change in place on the server, so every cache on the way is asked to check
     * with it (no-cache), and the request is conditional on the copy kept from the last answer
     * in downloads: a 304 gives that copy back, to be checked like a fresh one.
     */
    private byte[] fetchSmall(URI uri, long max, String what, Path downloads) {
        HttpCache.Entry kept = HttpCache.read(downloads, uri, max);
        List<String> headers = new ArrayList<>(Arrays.asList("Cache-Control", "no-cache"));
        if (kept != null) {
            headers.addAll(kept.conditions());
        }
        try (Bounded answer = send(uri, checkDeadline(), headers.toArray(new String[0]))) {
            int status = answer.response.statusCode();
            if (status == 304 && kept != null) {
                GuMain.say(what + ": " + uri + " is unchanged since the last check (HTTP 304)");
                return kept.body;
            }
            if (status != 200) {
                GuMain.say(what + ": " + uri + " answered " + statusText(status));
                return null;
            }
            byte[] body;
            try {
                body = answer.response.body().readNBytes((int) max + 1);
            } catch (IOException e) {
                if (answer.expired()) {
                    throw new HttpTimeoutException("the answer did not arrive whole");
                }
                throw e;
            }
            if (answer.expired()) {
                throw new HttpTimeoutException("the answer did not arrive whole");
            }
            if (body.length > max) {
                GuMain.say(what + ": " + uri + " answered more than " + max + " bytes; refused");
                return null;
            }
            HttpCache.write(downloads, uri, answer.response.headers(), body);
            return body;
        } catch (IOException e) {
            GuMain.say(what + ": cannot fetch " + uri + " within " + checkTimeout.toMillis() + " ms: " + e
                    + proxyHint(e));
        } catch (RuntimeException e) {
            // The HTTP client's own reading of a header (a length of 20 digits) ends this way.
            GuMain.say(what + ": " + uri + " gave a malformed answer (" + e + "); refused");
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
        return null;
    }

    /**
     * The server's signed statement of the published version of component, checked: a trusted
     * key's signature, this component's name, not expired. Null (logged) otherwise; whether its
     * version is wanted is the caller's decision.
     */
    UpdateMetadata metadata(String component) {
        Path downloads = downloadsFolder();
        if (downloads == null) {
            return null;
        }
        URI uri = URI.create(baseUrl + UpdateMetadata.fileName(component));
        byte[] bytes = fetchSmall(uri, MAX_METADATA, "Update check", downloads);
        if (bytes == null) {
            GuMain.say("Update check: no update of " + component);
            return null;
        }
        loadKeyList();
        // The archive reader works on files; this one is private to this user.
        Path file = downloads.resolve(UpdateMetadata.fileName(component) + ".new");
        String refused = "Update check: REFUSED the update metadata of " + component + " from " + uri + ": ";
        try {
            Files.deleteIfExists(file);
            Files.write(file, bytes, StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE, LinkOption.NOFOLLOW_LINKS);
            ComponentArchive.Verdict verdict = ComponentArchive.check(file, keys);
            if (!verdict.verified) {
                GuMain.say(refused + verdict.reason + "; no update");
                return null;
            }
            byte[] text = ComponentArchive.readRecord(file, UpdateMetadata.RECORD);
            String[] why = {"it holds no " + UpdateMetadata.RECORD};
            UpdateMetadata meta = text == null ? null : UpdateMetadata.parse(text, why);
            if (meta == null) {
                GuMain.say(refused + why[0] + "; no update");
                return null;
            }
            if (!meta.name.equals(component)) {
                GuMain.say(refused + "it is for the component \"" + printable(meta.name) + "\"; no update");
                return null;
            }
            Instant now = Instant.now();
            if (!now.isBefore(meta.expires)) {
                GuMain.say(refused + "it EXPIRED at " + meta.expires + " (now " + now.truncatedTo(java.time.temporal.ChronoUnit.SECONDS)
                        + "): an old copy replayed, or the vendor has not published it again in time; no update");
                return null;
            }
            return meta;
        } catch (IOException e) {
            GuMain.say(refused + e + "; no update");
            return null;
        } finally {
            try {
                Files.deleteIfExists(file);
            } catch (IOException e) {
                GuMain.say("Update check: cannot remove " + file + ": " + e);
            }
        }
    }

    /** This start's turn to update the master folder; closing it lets the next start have it. */
    static final class Turn implements AutoCloseable {
        private final FileChannel channel;

        Turn(FileChannel channel) {
            this.channel = channel;
        }

        @Override
        public void close() {
            closeQuietly(channel);
        }
    }

    /**
     * The turn to update, held until closed, or null (logged) when another start has it and
     * wait is false, or the lock cannot be taken. With wait, blocks until the other start is
     * done: what it installed is then found installed.
     */
    Turn takeTurn(boolean wait) {
        Path downloads = downloadsFolder();
        if (downloads == null) {
            return null;
        }
        Path file = downloads.resolve(TURN_LOCK);
        FileChannel channel = null;
        try {
            channel = FileChannel.open(file, StandardOpenOption.CREATE, StandardOpenOption.WRITE,
                    LinkOption.NOFOLLOW_LINKS);
            FileLock lock = channel.tryLock();
            if (lock == null && wait) {
                GuMain.say("Update: another start is updating " + master.getFileName() + "; waiting for it");
                lock = waitForLock(channel);
            }
            if (lock == null) {
                GuMain.say("Update: another start is updating " + master.getFileName() + "; leaving it to that one");
                channel.close();
                return null;
            }
            return new Turn(channel);
        } catch (IOException | OverlappingFileLockException e) {
            GuMain.say("Update: cannot lock " + file + " (" + e + "); not updating now");
            closeQuietly(channel);
            return null;
        }
    }

    /** The lock of channel once the start holding it lets it go; null when cancelled first. */
    private FileLock waitForLock(FileChannel channel) throws IOException {
        // Asked again and again rather than waited for, so that a cancel ends the wait.
        FileLock lock = null;
        while (lock == null && !cancelled) {
            try {
                Thread.sleep(TURN_POLL_MS);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                return null;
            }
            lock = channel.tryLock();
        }
        return lock;
    }

    /**
     * Stops the work of this updater for good: the download under way ends at once (what
     * arrived stays, to be continued by a later start), and no download, decompression or
     * rename into a version folder begins after this returns. The working folder of an
     * install under way is removed as its install ends.
     */
    synchronized void cancel() {
        cancelled = true;
        closeQuietly(reading);
    }

    boolean cancelled() {
        return cancelled;
    }

    /** The download under way: {bytes held, length (-1 before one begins), 1 while unpacking else 0}. */
    long[] progress() {
        return new long[] {progressDone, progressLength, unpacking ? 1 : 0};
    }

    /**
     * Whether a new DedarurAvuzuvo in folder passes its trial start: its own self-check (the
     * compatibility class its launch file names) run on this runtime, as the launcher runs it
     * before every start, must answer 72 within compatMs. Until then it stays out of the
     * master folder, where the launcher would start it; one without a self-check is promoted
     * as it is. Logged either way. TRUE passes, FALSE is the version's own refusal (a status
     * other than 72); null is a trial that gave no answer (too slow at this thread's low
     * priority, interrupted, not started): not the version's fault, so it is neither promoted
     * nor marked bad, and a later start tries again.
     */
    private static Boolean passesTrialStart(Path folder, String version) throws IOException {
        LaunchFile gu = LaunchFile.read(folder.resolve(LaunchFile.FILE_NAME));
        if (gu.compatibilityClass.isEmpty()) {
            GuMain.say("Update: version " + version + " of the DedarurAvuzuvo names no compatibility class;"
                    + " promoted without a trial start");
            return Boolean.TRUE;
        }
        String[] how = new String[1];
        Boolean passed = runTrial(Paths.get(System.getProperty("java.home"), "bin", "java").toString(), gu, folder,
                how);
        if (passed == null) {
            GuMain.say("Update: version " + version + " of the DedarurAvuzuvo is not installed now: its trial start ("
                    + gu.compatibilityClass + ") " + how[0] + "; a later start tries again");
        } else if (!passed) {
            GuMain.say("Update: REFUSED version " + version + " of the DedarurAvuzuvo: its trial start ("
                    + gu.compatibilityClass + ") " + how[0] + "; marked bad, it is never started");
        } else {
            GuMain.say("Update: version " + version + " of the DedarurAvuzuvo passed its trial start ("
                    + gu.compatibilityClass + ")");
        }
        return passed;
    }

    /**
     * Runs the compatibility class of the DedarurAvuzuvo whose launch file is gu (in folder)
     * with java, as the launcher would run it: TRUE when it answers 72 within compatMs, FALSE
     * for another status, null when it gave no answer; how[0] says how it failed.
     */
    private static Boolean runTrial(String java, LaunchFile gu, Path folder, String[] how) {
        List<String> command = new ArrayList<>();
        command.add(java);
        command.add("-cp");
        command.add(String.join(":", GuMain.classPathOf(gu, folder)));
        command.add(gu.compatibilityClass);
        try {
            Process trial = new ProcessBuilder(command).redirectErrorStream(true)
                    .redirectOutput(ProcessBuilder.Redirect.DISCARD).start();
            if (!trial.waitFor(GuMain.compatMs, TimeUnit.MILLISECONDS)) {
                trial.destroyForcibly();
                trial.waitFor();
                how[0] = "did not answer within " + GuMain.compatMs + " ms";
                return null;
            }
            if (trial.exitValue() != GuMain.COMPATIBLE) {
                how[0] = "ended with status " + trial.exitValue() + " (" + GuMain.COMPATIBLE + " passes)";
                return Boolean.FALSE;
            }
            return Boolean.TRUE;
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            how[0] = "was interrupted";
        } catch (IOException e) {
            how[0] = "could not run: " + e;
        }
        return null;
    }

    /**
     * Makes a new runtime in folder ready before the launcher can choose it: the copy of java
     * under the application's name (the launcher starts that, so the process shows the
     * application's name), a trial start of the installed DedarurAvuzuvo on it (the launcher
     * starts it there from the next start on, so one it cannot run must never arrive), and
     * its class-data archive, made as for a runtime the launcher installs. TRUE passes, FALSE
     * is the runtime's own refusal, null a trial that gave no answer (tried again later).
     */
    private Boolean prepareRuntime(Path folder, String component, String version) throws IOException {
        String subject = "runtime version " + version + " of " + component;
        Path java = folder.resolve(Runtimes.JAVA);
        Path named = folder.resolve("bin").resolve(appName);
        if (!appName.isEmpty() && !appName.contains("/") && !appName.equals(".") && !appName.equals("..")
                && !Files.exists(named, LinkOption.NOFOLLOW_LINKS)) {
            Files.copy(java, named, StandardCopyOption.COPY_ATTRIBUTES, LinkOption.NOFOLLOW_LINKS);
        }
        LaunchFile gu = LaunchFile.read(guFolder.resolve(LaunchFile.FILE_NAME));
        if (!gu.compatibilityClass.isEmpty()) {
            String[] how = new String[1];
            Boolean passed = runTrial(java.toString(), gu, guFolder, how);
            if (passed != Boolean.TRUE) {
                GuMain.say("Update: " + (passed == null ? "not installing " + subject + " now: the DedarurAvuzuvo's"
                        + " trial start on it (" + gu.compatibilityClass + ") " + how[0] + "; a later start tries again"
                        : "REFUSED " + subject + ": the DedarurAvuzuvo's trial start on it (" + gu.compatibilityClass
                        + ") " + how[0] + "; marked bad, it is never started"));
                return passed;
            }
            GuMain.say("Update: the DedarurAvuzuvo passed its trial start on " + subject);
        }
        makeClassDataArchive(java, subject);
        return Boolean.TRUE;
    }

    /** The runtime's own class-data archive (-Xshare:dump); a failure only costs start-up time. */
    private static void makeClassDataArchive(Path java, String subject) {
        String outcome;
        try {
            Process dump = new ProcessBuilder(java.toString(), "-Xshare:dump").redirectErrorStream(true)
                    .redirectOutput(ProcessBuilder.Redirect.DISCARD).start();
            if (!dump.waitFor(DUMP_MS, TimeUnit.MILLISECONDS)) {
                dump.destroyForcibly();
                dump.waitFor();
                outcome = "did not end within " + DUMP_MS + " ms";
            } else {
                outcome = dump.exitValue() == 0 ? null : "ended with status " + dump.exitValue();
            }
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            outcome = "was interrupted";
        } catch (IOException e) {
            outcome = "could not run: " + e;
        }
        GuMain.say("Update: " + (outcome == null ? "made the class-data archive of " + subject
                : "the class-data archive of " + subject + " was not made (-Xshare:dump " + outcome
                        + "); the launcher makes it on a later start"));
    }

    /** The newest version of component that failed its trial start here; -1 when none. */
    long badVersion(String component) {
        Path downloads = downloadsFolder();
        return downloads == null ? -1 : readNumber(downloads.resolve(BAD_PREFIX + component + ".txt"));
    }

    private void recordBad(String component, long version) {
        Path downloads = downloadsFolder();
        if (downloads != null) {
            writeNumber(downloads, BAD_PREFIX + component + ".txt", version);
        }
    }

    private static long readNumber(Path file) {
        try {
            if (!Files.isRegularFile(file, LinkOption.NOFOLLOW_LINKS)) {
                return -1;
            }
            String text = new String(Files.readAllBytes(file), StandardCharsets.US_ASCII).strip();
            return text.matches("[0-9]{1,18}") ? Long.parseLong(text) : -1;
        } catch (IOException e) {
            GuMain.say("Update check: cannot read " + file + ": " + e);
            return -1;
        }
    }

    private static void writeNumber(Path downloads, String name, long value) {
        Path file = downloads.resolve(name);
        Path fresh = downloads.resolve(name + ".new");
        try {
            Files.deleteIfExists(fresh);
            try (SeekableByteChannel out = Files.newByteChannel(fresh, Set.of(StandardOpenOption.CREATE_NEW,
                    StandardOpenOption.WRITE, LinkOption.NOFOLLOW_LINKS), PosixFilePermissions.asFileAttribute(
                    PosixFilePermissions.fromString("rw-------")))) {
                out.write(ByteBuffer.wrap((value + "\n").getBytes(StandardCharsets.US_ASCII)));
            }
            Files.move(fresh, file, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
        } catch (IOException e) {
            GuMain.say("Update: cannot write " + file + ": " + e);
        }
    }

    /** The newest version of component whose metadata was ever accepted here; -1 when none. */
    long seenVersion(String component) {
        Path downloads = downloadsFolder();
        if (downloads == null) {
            return -1;
        }
        Path file = downloads.resolve(SEEN_PREFIX + component + ".txt");
        try {
            if (!Files.isRegularFile(file, LinkOption.NOFOLLOW_LINKS)) {
                return -1;
            }
            String text = new String(Files.readAllBytes(file), StandardCharsets.US_ASCII).strip();
            return text.matches("[0-9]{1,18}") ? Long.parseLong(text) : -1;
        } catch (IOException e) {
            GuMain.say("Update check: cannot read " + file + ": " + e);
            return -1;
        }
    }

    /** Remembers version as the newest seen of component, so that no older one is accepted again. */
    void recordSeen(String component, long version) {
        Path downloads = downloadsFolder();
        if (downloads == null) {
            return;
        }
        Path file = downloads.resolve(SEEN_PREFIX + component + ".txt");
        Path fresh = downloads.resolve(SEEN_PREFIX + component + ".txt.new");
        try {
            Files.deleteIfExists(fresh);
            Files.write(fresh, (version + "\n").getBytes(StandardCharsets.US_ASCII), StandardOpenOption.CREATE_NEW,
                    StandardOpenOption.WRITE, LinkOption.NOFOLLOW_LINKS);
            Files.move(fresh, file, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
        } catch (IOException e) {
            GuMain.say("Update check: cannot record version " + version + " of " + component + " as seen: " + e);
        }
    }

    /** A key list's text: its sequence number (0 when it names none, -1 when malformed) and keys. */
    static final class KeyList {
        static final String SEQUENCE = "sequence ";
        final long sequence;
        final List<SignatureCheck.PublicKey> keys = new ArrayList<>();
        final byte[] text;

        KeyList(byte[] text) {
            this.text = text;
            long sequence = 0;
            boolean sawSequence = false;
            for (String line : new String(text, StandardCharsets.US_ASCII).split("\n")) {
                line = SignatureCheck.trimAscii(line);
                if (line.startsWith(SEQUENCE)) {
                    String number = SignatureCheck.trimAscii(line.substring(SEQUENCE.length()));
                    sequence = number.matches("[0-9]{1,18}") && !sawSequence && sequence >= 0
                            ? Long.parseLong(number) : -1;
                    sawSequence = true;
                } else if (!line.isEmpty()) {
                    // A key of a kind this release cannot read leaves the others trusted.
                    SignatureCheck.PublicKey key = SignatureCheck.parse(line);
                    if (key != null) {
                        keys.add(key);
                    }
                }
            }
            this.sequence = sequence;
        }
    }

    /**
     * Trusts, besides the installer's key, the keys of the newest signed key list accepted:
     * the server's when one of the keys trusted so far signed it and its sequence number is
     * not older than the list accepted before, else that earlier list. A vendor rotates its
     * signing key by publishing a list with the new key, signed with a trusted one; a key the
     * newest list leaves out is no longer trusted, and a replayed older list is refused. The
     * installer's own key stays trusted: retiring it takes a new installer. Once a start.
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
        KeyList accepted = readAcceptedKeyList(cache);
        if (accepted == null && Files.exists(cache, LinkOption.NOFOLLOW_LINKS)) {
            // Its sequence number is what stops an old list from being replayed: without it no
            // list can be told new, and the file stays for its owner to look at.
            GuMain.say("Key list: REFUSED every list: the kept list " + cache + " is unreadable or malformed;"
                    + " trusting " + keys.size() + " key(s)");
            return;
        }
        URI uri = URI.create(baseUrl + KEY_LIST);
        byte[] bytes = fetchSmall(uri, MAX_KEY_LIST, "Key list", downloads);
        if (bytes == null) {
            GuMain.say("Key list: trusting " + keys.size() + " key(s)");
            return;
        }
        Path list = downloads.resolve(KEY_LIST + ".new");
        try {
            Files.deleteIfExists(list);
            Files.write(list, bytes, StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE, LinkOption.NOFOLLOW_LINKS);
            KeyList offered = newerKeyList(list, accepted);
            if (offered != null) {
                adoptKeyList(downloads, cache, offered);
            }
        } catch (IOException e) {
            GuMain.say("Key list: cannot check " + uri + ": " + e + "; trusting " + keys.size() + " key(s)");
        } finally {
            try {
                Files.deleteIfExists(list);
            } catch (IOException e) {
                GuMain.say("Key list: cannot remove " + list + ": " + e);
            }
        }
    }

    /**
     * The list accepted on an earlier start, trusted at once; null when there is none or it is
     * no regular file, too large, unreadable or its sequence line is malformed.
     */
    private KeyList readAcceptedKeyList(Path cache) {
        try {
            if (Files.isRegularFile(cache, LinkOption.NOFOLLOW_LINKS) && Files.size(cache) <= MAX_KEY_LIST) {
                KeyList accepted = new KeyList(Files.readAllBytes(cache));
                if (accepted.sequence < 0) {
                    return null;
                }
                trust(accepted, "accepted earlier");
                return accepted;
            }
        } catch (IOException e) {
            GuMain.say("Key list: cannot read " + cache + ": " + e);
        }
        return null;
    }

    /**
     * The server's list when a trusted key signed it and it is newer than the one accepted
     * before; null (said why) when it is refused or the same list.
     */
    private KeyList newerKeyList(Path list, KeyList accepted) throws IOException {
        ComponentArchive.Verdict verdict = ComponentArchive.check(list, keys);
        if (!verdict.verified) {
            GuMain.say("Key list: refused (" + verdict.reason + "); trusting " + keys.size() + " key(s)");
            return null;
        }
        byte[] text = ComponentArchive.readRecord(list, KEY_LIST_RECORD);
        if (text == null) {
            GuMain.say("Key list: signed, but holds no " + KEY_LIST_RECORD);
            return null;
        }
        KeyList offered = new KeyList(text);
        if (offered.sequence < 0) {
            GuMain.say("Key list: REFUSED: its sequence number is malformed; trusting " + keys.size() + " key(s)");
            return null;
        }
        if (accepted != null && Arrays.equals(offered.text, accepted.text)) {
            return null;
        }
        // The sequence number is part of the text: a list that differs must be newer.
        if (accepted != null && offered.sequence <= accepted.sequence) {
            GuMain.say("Key list: REFUSED: its sequence number " + offered.sequence + " is not newer than the "
                    + accepted.sequence + " of the list accepted before (an old list replayed?); trusting "
                    + keys.size() + " key(s)");
            return null;
        }
        return offered;
    }

    /** Keeps the list for later starts, then trusts its keys in place of the earlier list's. */
    private void adoptKeyList(Path downloads, Path cache, KeyList offered) throws IOException {
        Path fresh = downloads.resolve(KEY_CACHE + ".new");
        Files.deleteIfExists(fresh);
        // Private whatever the umask: the launcher refuses a list others may write.
        Files.createFile(fresh, PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rw-------")));
        Files.write(fresh, offered.text, StandardOpenOption.WRITE, StandardOpenOption.TRUNCATE_EXISTING,
                LinkOption.NOFOLLOW_LINKS);
        Files.move(fresh, cache, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
        keys.clear();
        keys.add(headerKey);
        GuMain.say("Key list: accepted the list with sequence number " + offered.sequence);
        trust(offered, "from the signed key list");
    }

    private void trust(KeyList list, String origin) {
        for (SignatureCheck.PublicKey key : list.keys) {
            boolean known = false;
            for (SignatureCheck.PublicKey k : keys) {
                known |= k.text.equalsIgnoreCase(key.text);
            }
            if (!known) {
                keys.add(key);
                GuMain.say("Key list: trusting key " + key.shortName() + " " + origin);
            }
        }
    }

    /**
     * Downloads, authenticates and installs the version meta states as its version folder.
     * False (with the reason logged) when anything fails; an interrupted download is kept for
     * the next try.
     */
    boolean install(String component, UpdateMetadata meta) {
        Path downloads = downloadsFolder();
        if (downloads == null) {
            return false;
        }
        String version = meta.versionText;
        if (meta.length > MAX_ARCHIVE) {
            GuMain.say("Update: REFUSED version " + version + " of " + component + ": its archive would be "
                    + meta.length + " bytes");
            return false;
        }
        String archiveName = "Tessaron-" + component + "-" + version + "-archive.p2.l2";
        Path part = downloads.resolve(archiveName + ".part");
        Boolean patched = patchFirst(downloads, component, meta, part);
        if (patched != null) {
            return patched;
        }
        if (!downloadArchive(archiveName, part, meta.length)) {
            return false;
        }
        unpacking = true;
        Path work = null;
        try {
            // Not one byte is decompressed before the archive is the one the signed metadata names.
            if (!MessageDigest.isEqual(sha256(part), meta.sha256)) {
                Files.delete(part);
                GuMain.say("Update: REFUSED version " + version + " of " + component + ": its archive's SHA-256 is"
                        + " not the one its signed metadata states; nothing of it was decompressed");
                return false;
            }
            // An unpredictable private folder (mode 0700): nobody else can place or change anything in it.
            work = Files.createTempDirectory(master, WORK_PREFIX);
            try (FileChannel lockFile = FileChannel.open(work.resolve(WORK_LOCK), StandardOpenOption.CREATE_NEW,
                    StandardOpenOption.WRITE, LinkOption.NOFOLLOW_LINKS)) {
                // Held until the channel closes, after the work is done.
                lockFile.lock();
                return installFrom(part, work, component, version);
            }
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

    /** Downloads archiveName into part, in up to ATTEMPTS tries: true once part holds length bytes. */
    private boolean downloadArchive(String archiveName, Path part, long length) {
        unpacking = false;
        progressDone = sizeOf(part);
        progressLength = length;
        boolean complete = false;
        for (int attempt = 1; attempt <= ATTEMPTS && !complete && !cancelled; attempt++) {
            complete = download(URI.create(baseUrl + archiveName), part, length);
        }
        if (cancelled) {
            GuMain.say("Update: the download of " + archiveName + " was cancelled at " + sizeOf(part) + " of "
                    + length + " bytes; kept for a later start to continue");
            return false;
        }
        if (!complete) {
            GuMain.say("Update: giving up on " + archiveName + " for now; the next start continues the download");
        }
        return complete;
    }

    private boolean installFrom(Path part, Path work, String component, String version) throws IOException {
        Path plain = work.resolve("archive.p2");
        if (!decompress(part, plain)) {
            GuMain.say("Update: the install of version " + version + " of " + component + " was cancelled");
            return false;
        }
        // The part stays until the version is in place: a cancel before that leaves it for the
        // next start. A refused archive goes, as its download would only be refused again.
        ComponentArchive.Verdict verdict = ComponentArchive.check(plain, keys);
        if (!verdict.verified) {
            Files.delete(part);
            GuMain.say("Update: REFUSED version " + version + " of " + component + ": " + verdict.reason);
            return false;
        }
        GuMain.say("Update: verified version " + version + " of " + component + " (signed by key "
                + keys.get(verdict.keyIndex).shortName() + ")");
        Path content = work.resolve("content");
        Files.createDirectory(content, PosixFilePermissions.asFileAttribute(
                PosixFilePermissions.fromString("rwxr-xr-x")));
        ComponentArchive.unpack(plain, content);
        return promote(content, component, version, "", part);
    }

    /**
     * Puts a checked, complete version folder in its place (a new GU after its trial start, a
     * new runtime once prepared); false (logged) when it is refused. how ends the log line;
     * part, the full archive's download (null for a patch's), goes once the version is in
     * place or refused.
     */
    private boolean promote(Path content, String component, String version, String how, Path part)
            throws IOException {
        boolean runtime = component.equals(runtimeName);
        String required = runtime ? Runtimes.JAVA : LaunchFile.FILE_NAME;
        if (!Files.isRegularFile(content.resolve(required), LinkOption.NOFOLLOW_LINKS)) {
            deletePart(part);
            GuMain.say("Update: REFUSED version " + version + " of " + component + ": it has no " + required);
            return false;
        }
        if (component.equals(VersionFolders.GU_COMPONENT) || runtime) {
            Boolean passed = runtime ? prepareRuntime(content, component, version) : passesTrialStart(content, version);
            if (passed == Boolean.FALSE) {
                deletePart(part);
                recordBad(component, Long.parseLong(version));
            }
            if (passed != Boolean.TRUE) {
                return false;
            }
        }
        Path target = master.resolve("Tessaron-" + component + "-" + version + "-complete");
        synchronized (this) {
            if (cancelled) {
                GuMain.say("Update: the install of version " + version + " of " + component
                        + " was cancelled before it was placed; nothing was installed");
                return false;
            }
            Files.move(content, target, StandardCopyOption.ATOMIC_MOVE);
        }
        try {
            deletePart(part);
        } catch (IOException e) {
            // Installed all the same; the next install's clearing of old downloads takes it.
            GuMain.say("Update: cannot remove " + part + ": " + e);
        }
        GuMain.say("Update: installed version " + version + " of " + component + " in " + target + how);
        return true;
    }

    /**
     * The newest good installed version of component that meta offers a patch from; null when
     * none, or when the patch to this version failed here for good before.
     */
    private VersionFolders.Candidate patchBase(Path downloads, String component, UpdateMetadata meta) {
        if (meta.patches.isEmpty()) {
            return null;
        }
        if (readNumber(downloads.resolve(NO_PATCH_PREFIX + component + ".txt")) == meta.version) {
            GuMain.say("Update: the patch to version " + meta.versionText + " of " + component
                    + " failed here before; downloading the full archive");
            return null;
        }
        VersionFolders.Candidate base = null;
        try {
            for (VersionFolders.Candidate c : VersionFolders.list(master, component)) {
                if (!c.bad && meta.patches.containsKey(c.version) && (base == null || c.version > base.version)) {
                    base = c;
                }
            }
        } catch (IOException e) {
            GuMain.say("Update: cannot list " + master + " for a patch (" + e + "); downloading the full archive");
        }
        return base;
    }

    /**
     * Clears what downloads of other versions left, then installs meta's version from a patch
     * when one fits: as installPatch, and null when there is none. archivePart, the full
     * archive's download, goes once the patch has done its work.
     */
    private Boolean patchFirst(Path downloads, String component, UpdateMetadata meta, Path archivePart) {
        VersionFolders.Candidate base = patchBase(downloads, component, meta);
        Path patchPart = base == null ? null
                : downloads.resolve(meta.patches.get(base.version).fileName(component, meta.versionText) + ".part");
        removeStaleParts(downloads, archivePart, patchPart);
        Boolean patched = base == null ? null : installPatch(downloads, component, meta, base, patchPart);
        if (Boolean.TRUE.equals(patched)) {
            deleteQuietly(archivePart);
        }
        return patched;
    }

    /**
     * Installs meta's version from the patch against the installed version base, downloaded to
     * part: TRUE installed, FALSE refused for a reason the full archive shares (a GU's trial
     * start); null when it failed (one line logged): the full archive then. A download that
     * did not complete stays to be continued; any other failure is remembered, so that later
     * starts fetch the full archive of this version straight away.
     */
    private Boolean installPatch(Path downloads, String component, UpdateMetadata meta,
            VersionFolders.Candidate base, Path part) {
        UpdateMetadata.Patch patch = meta.patches.get(base.version);
        String name = patch.fileName(component, meta.versionText);
        boolean incomplete = false;
        Path work = null;
        try {
            if (patch.length > MAX_ARCHIVE) {
                throw new IOException("it would be " + patch.length + " bytes");
            }
            boolean complete = false;
            for (int attempt = 1; attempt <= ATTEMPTS && !complete; attempt++) {
                complete = download(URI.create(baseUrl + name), part, patch.length);
            }
            if (!complete) {
                incomplete = true;
                throw new IOException("its download did not complete; kept for resuming");
            }
            if (!MessageDigest.isEqual(sha256(part), patch.sha256)) {
                throw new IOException("its SHA-256 is not the one the signed metadata states;"
                        + " nothing of it was decompressed");
            }
            work = Files.createTempDirectory(master, WORK_PREFIX);
            try (FileChannel lockFile = FileChannel.open(work.resolve(WORK_LOCK), StandardOpenOption.CREATE_NEW,
                    StandardOpenOption.WRITE, LinkOption.NOFOLLOW_LINKS)) {
                lockFile.lock();
                return applyPatch(part, work, base, component, meta, patch);
            }
        } catch (IOException | RuntimeException e) {
            // A RuntimeException here is a malformed input too (a walk's UncheckedIOException, a NUL in a path).
            String why = e instanceof IOException && e.getMessage() != null ? e.getMessage() : e.toString();
            GuMain.say("Update: the patch from version " + patch.fromText + " to " + meta.versionText + " of "
                    + component + " was not used (" + why + "); downloading the full archive");
            if (!incomplete) {
                writeNumber(downloads, NO_PATCH_PREFIX + component + ".txt", meta.version);
            }
            return null;
        } finally {
            if (!incomplete) {
                deleteQuietly(part);
            }
            if (work != null) {
                deleteTree(work);
            }
        }
    }

    private static void deleteQuietly(Path file) {
        try {
            Files.deleteIfExists(file);
        } catch (IOException ignored) {
            // The next install clears stale parts.
        }
    }

    private boolean applyPatch(Path part, Path work, VersionFolders.Candidate base, String component,
            UpdateMetadata meta, UpdateMetadata.Patch patch) throws IOException {
        Path plain = work.resolve("patch.p2");
        decompress(part, plain);
        ComponentArchive.Verdict verdict = ComponentArchive.check(plain, keys);
        if (!verdict.verified) {
            throw new IOException("its signature: " + verdict.reason);
        }
        byte[] text = ComponentArchive.readRecord(plain, PatchInstall.RECORD);
        if (text == null) {
            throw new IOException("it holds no " + PatchInstall.RECORD);
        }
        PatchInstall.Manifest list = PatchInstall.Manifest.parse(text);
        if (!list.name.equals(component) || list.from != base.version || list.to != meta.version) {
            throw new IOException("its list is for another component or version");
        }
        Path unpacked = work.resolve("patch");
        Files.createDirectory(unpacked);
        ComponentArchive.unpack(plain, unpacked);
        Path content = work.resolve("content");
        Files.createDirectory(content, PosixFilePermissions.asFileAttribute(
                PosixFilePermissions.fromString("rwxr-xr-x")));
        PatchInstall.build(list, unpacked.resolve(PatchInstall.FILES), master, base.folder.getFileName(), content);
        return promote(content, component, meta.versionText, ": downloaded " + patch.length
                + " bytes (patch from version " + patch.fromText + ")", null);
    }

    /**
     * One attempt: true when part holds length bytes. No more than that is ever read, and the
     * attempt ends at checkMs plus the time the rest takes at the slowest rate waited for.
     */
    private boolean download(URI uri, Path part, long length) {
        Bounded answer = null;
        try {
            long have = bytesKept(part, length);
            if (have == length) {
                return true;
            }
            long deadline = checkDeadline() + Math.min((length - have) * 1000 / minRate, 3_600_000L * 24) * 1_000_000;
            answer = have > 0 ? send(uri, deadline, "Range", "bytes=" + have + "-") : send(uri, deadline);
            reading = answer;
            if (cancelled) {
                return false;
            }
            long offset = startOffset(uri, part, answer.response, have);
            return offset >= 0 && receive(uri, part, length, answer, offset);
        } catch (IOException e) {
            if (!cancelled) {
                GuMain.say("Update: download of " + uri + (answer != null && answer.expired() ? " too slow"
                        : " interrupted") + " after " + sizeOf(part) + " bytes: " + e + "; kept for resuming");
            }
        } catch (RuntimeException e) {
            GuMain.say("Update: " + uri + " gave a malformed answer (" + e + "); refused");
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        } finally {
            reading = null;
            closeQuietly(answer);
        }
        return false;
    }

    /**
     * Closes what may be null. Closing a lock's channel or an answer only lets the lock or
     * the connection go, which happens whatever the close reports.
     */
    private static void closeQuietly(java.io.Closeable c) {
        if (c == null) {
            return;
        }
        try {
            c.close();
        } catch (IOException ignored) {
            // See above.
        }
    }

    /** The bytes an earlier attempt left in part; a part longer than length is removed. */
    private static long bytesKept(Path part, long length) throws IOException {
        long have = 0;
        if (Files.isRegularFile(part, LinkOption.NOFOLLOW_LINKS)) {
            have = Files.size(part);
        }
        if (have > length) {
            Files.delete(part);
            have = 0;
        }
        return have;
    }

    /**
     * Where the answer's body goes in part: after the have bytes kept when the server
     * continues there, at the start when it sends the whole file; -1 (said why) otherwise.
     */
    private long startOffset(URI uri, Path part, HttpResponse<InputStream> response, long have) throws IOException {
        int status = response.statusCode();
        if (status == 206 && have > 0 && contentRangeStart(response) == have) {
            GuMain.say("Update: resuming " + uri + " at byte " + have + " (HTTP 206)");
            return have;
        }
        if (status == 200) {
            GuMain.say("Update: downloading " + uri + (have > 0 ? " from the start (the server sent it whole)" : ""));
            return 0;
        }
        if (status == 416) {
            Files.deleteIfExists(part);
            GuMain.say("Update: the server refused to continue " + uri + " at byte " + have + "; starting afresh");
        } else {
            GuMain.say("Update: " + uri + " answered " + statusText(status));
        }
        return -1;
    }

    /** Copies the answer's body into part from offset on: true when part then holds length bytes. */
    private boolean receive(URI uri, Path part, long length, Bounded answer, long offset) throws IOException {
        long want = length - offset;
        long announced = answer.response.headers().firstValueAsLong("Content-Length").orElse(-1);
        if (announced > want) {
            GuMain.say("Update: " + uri + " announces " + announced + " bytes, more than the " + want
                    + " its signed metadata leaves; refused");
            return false;
        }
        long got = copy(answer.response.body(), part, offset, want);
        long total = offset + got;
        if (cancelled) {
            return false;
        }
        if (answer.expired() || total < length) {
            GuMain.say("Update: download of " + uri + (answer.expired() ? " too slow" : " interrupted")
                    + ": " + total + " of " + length + " bytes; kept for resuming");
            return false;
        }
        GuMain.say("Update: downloaded " + uri + " (" + total + " bytes"
                + (offset > 0 ? ", " + offset + " of them before the interruption" : "") + ")");
        return true;
    }

    /**
     * Copies at most limit bytes of body to part after its first offset bytes and stops
     * there, whatever follows, or at a cancel. What arrived before a failure stays in the
     * file, for the next attempt to continue after it.
     */
    private long copy(InputStream body, Path part, long offset, long limit) throws IOException {
        long written = 0;
        byte[] buffer = new byte[65536];
        progressDone = offset;
        try (OutputStream out = Files.newOutputStream(part, StandardOpenOption.CREATE, StandardOpenOption.WRITE,
                offset > 0 ? StandardOpenOption.APPEND : StandardOpenOption.TRUNCATE_EXISTING,
                LinkOption.NOFOLLOW_LINKS)) {
            int n;
            while (written < limit && !cancelled
                    && (n = body.read(buffer, 0, (int) Math.min(buffer.length, limit - written))) >= 0) {
                out.write(buffer, 0, n);
                written += n;
                progressDone = offset + written;
            }
        } catch (IOException e) {
            if (!cancelled) {
                throw e;
            }
        }
        return written;
    }

    private static byte[] sha256(Path file) throws IOException {
        MessageDigest digest;
        try {
            digest = MessageDigest.getInstance("SHA-256");
        } catch (NoSuchAlgorithmException e) {
            throw new IOException("no SHA-256 in this runtime", e);
        }
        byte[] buffer = new byte[65536];
        try (InputStream in = Files.newInputStream(file, LinkOption.NOFOLLOW_LINKS)) {
            int n;
            while ((n = in.read(buffer)) >= 0) {
                digest.update(buffer, 0, n);
            }
        }
        return digest.digest();
    }

    private static long contentRangeStart(HttpResponse<?> response) {
        String range = response.headers().firstValue("Content-Range").orElse("");
        java.util.regex.Matcher m = java.util.regex.Pattern.compile("bytes (\\d{1,18})-\\d{1,18}/(\\d{1,18}|\\*)")
                .matcher(range);
        return m.matches() ? Long.parseLong(m.group(1)) : -1;
    }

    /** Decompresses from into to; false when a cancel stopped it. */
    private boolean decompress(Path from, Path to) throws IOException {
        try (InputStream in = new LZMAInputStream(Files.newInputStream(from), 256 * 1024);
                OutputStream out = Files.newOutputStream(to, StandardOpenOption.CREATE_NEW)) {
            byte[] buffer = new byte[65536];
            long total = 0;
            int n;
            while ((n = in.read(buffer)) >= 0) {
                if (cancelled) {
                    return false;
                }
                total += n;
                if (total > MAX_ARCHIVE) {
                    throw new IOException("the archive decompresses to more than " + MAX_ARCHIVE + " bytes");
                }
                out.write(buffer, 0, n);
            }
        }
        return true;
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
     * Removes what killed starts left behind: private working folders that no running start
     * holds (each start locks the one it works in) and unfinished small files in the downloads
     * folder. An interrupted archive download stays, to be continued.
     */
    void removeAbandonedWork() {
        try (DirectoryStream<Path> entries = Files.newDirectoryStream(master, WORK_PREFIX + "*")) {
            for (Path p : entries) {
                String why = VersionFolders.distrust(p);
                if (why != null) {
                    GuMain.say("Update: leaving " + p.getFileName() + ": " + why);
                } else if (!inUse(p)) {
                    GuMain.say("Update: removing abandoned working folder " + p.getFileName());
                    deleteTree(p);
                }
            }
        } catch (IOException e) {
            GuMain.say("Update: cannot clear abandoned working folders: " + e);
        }
        Path downloads = master.resolve(DOWNLOADS);
        if (!Files.isDirectory(downloads, LinkOption.NOFOLLOW_LINKS)) {
            return;
        }
        try {
            // Judged before anything in it is opened.
            if (VersionFolders.distrust(downloads) != null) {
                return;
            }
            try (DirectoryStream<Path> entries = Files.newDirectoryStream(downloads, "*.new")) {
                for (Path p : entries) {
                    Files.deleteIfExists(p);
                }
            }
        } catch (IOException e) {
            GuMain.say("Update: cannot clear unfinished files in " + downloads + ": " + e);
        }
    }

    private static boolean inUse(Path work) {
        try (FileChannel channel = FileChannel.open(work.resolve(WORK_LOCK), StandardOpenOption.WRITE,
                LinkOption.NOFOLLOW_LINKS)) {
            FileLock lock = channel.tryLock();
            if (lock == null) {
                return true;
            }
            lock.release();
            return false;
        } catch (OverlappingFileLockException e) {
            return true;
        } catch (NoSuchFileException e) {
            try {
                long age = System.currentTimeMillis()
                        - Files.getLastModifiedTime(work, LinkOption.NOFOLLOW_LINKS).toMillis();
                return age < UNLOCKED_GRACE_MS;
            } catch (IOException gone) {
                return true;
            }
        } catch (IOException e) {
            return true;
        }
    }

    /** Removes a finished download once its version is placed or refused; null is none. */
    private static void deletePart(Path part) throws IOException {
        if (part != null) {
            Files.deleteIfExists(part);
        }
    }

    /** Removes the downloads left unfinished but those of keep (null entries allowed). */
    private static void removeStaleParts(Path downloads, Path... keep) {
        try (DirectoryStream<Path> entries = Files.newDirectoryStream(downloads, "*.part")) {
            for (Path p : entries) {
                if (!Arrays.asList(keep).contains(p)) {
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

    /** Text from the network for a log line: at most 40 characters, control characters escaped. */
    static String printable(String text) {
        StringBuilder out = new StringBuilder();
        for (int i = 0; i < text.length() && i < 40; i++) {
            char c = text.charAt(i);
            if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) {
                out.append(String.format("\\x%02x", (int) c));
            } else {
                out.append(c);
            }
        }
        return text.length() > 40 ? out + "..." : out.toString();
    }

    /**
     * Deletes folder and everything in it. The walk goes from open folders to the names in
     * them, never through a link (a link is removed, not followed), so swapping a folder for
     * a link while it runs cannot steer it elsewhere.
     */
    static void deleteTree(Path folder) {
        Path absolute = folder.toAbsolutePath();
        Path parent = absolute.getParent();
        try (DirectoryStream<Path> in = Files.newDirectoryStream(parent)) {
            if (in instanceof SecureDirectoryStream) {
                removeEntry((SecureDirectoryStream<Path>) in, absolute.getFileName());
                return;
            }
        } catch (NoSuchFileException e) {
            return;
        } catch (IOException e) {
            GuMain.say("Cannot remove " + folder + ": " + e);
            return;
        }
        deleteByWalk(folder);
    }

    private static void removeEntry(SecureDirectoryStream<Path> in, Path name) throws IOException {
        BasicFileAttributes attributes = in.getFileAttributeView(name, BasicFileAttributeView.class,
                LinkOption.NOFOLLOW_LINKS).readAttributes();
        if (!attributes.isDirectory()) {
            in.deleteFile(name);
            return;
        }
        // O_NOFOLLOW: a folder swapped for a link since the look above is not opened.
        try (SecureDirectoryStream<Path> folder = in.newDirectoryStream(name, LinkOption.NOFOLLOW_LINKS)) {
            List<Path> names = new ArrayList<>();
            for (Path p : folder) {
                names.add(p.getFileName());
            }
            for (Path p : names) {
                removeEntry(folder, p);
            }
        }
        in.deleteDirectory(name);
    }

    // Where the file system gives no descriptor-relative access: links are removed, never followed.
    private static void deleteByWalk(Path folder) {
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
