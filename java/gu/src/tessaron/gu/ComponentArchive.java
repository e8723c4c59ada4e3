package tessaron.gu;

import java.io.BufferedInputStream;
import java.io.ByteArrayOutputStream;
import java.io.EOFException;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.List;

/**
 * A component archive as the launcher reads it: records of NUL-terminated text fields (type,
 * path, length) followed by the content, closed by the signature block
 * "tsArcSpBlock_DigitalSignature1" whose signature covers every byte before it. Here the whole
 * archive is checked before anything is written: a download is installed only when its
 * signature holds, and then unpacked with the launcher's path rules (no absolute path, no ".."
 * component, only file and folder records, nothing written twice).
 */
public final class ComponentArchive {
    static final String SIGNATURE_BLOCK = "tsArcSpBlock_DigitalSignature1";
    private static final int PATH_SIZE = 1024;
    private static final int NUMBER_SIZE = 40;
    private static final int SIGNATURE_SIZE = 8192;
    private static final int TYPE_FILE = 0;
    private static final int TYPE_FOLDER = 1;
    // A text record read whole is shorter than this (the builder's format::kTextRecordLimit).
    static final int TEXT_RECORD_LIMIT = 1 << 20;

    /** The outcome of a check; reason says why an archive was not verified. */
    public static final class Verdict {
        public final boolean verified;
        public final String reason;
        public final int keyIndex;

        private Verdict(boolean verified, String reason, int keyIndex) {
            this.verified = verified;
            this.reason = reason;
            this.keyIndex = keyIndex;
        }

        static Verdict refused(String reason) {
            return new Verdict(false, reason, -1);
        }
    }

    /** A record found by a walk; content is only kept when asked for. */
    interface RecordVisitor {
        void record(int type, String path, long length, InputStream content) throws IOException;
    }

    /**
     * Checks archive against the trusted keys: well-formed records with acceptable paths, a
     * signature block right after them, and a signature by one of the keys over every byte
     * before that block. An archive without a signature block is refused.
     */
    public static Verdict check(Path archive, List<SignatureCheck.PublicKey> keys) {
        long[] signedLength = {-1};
        String[] signatureHex = {null};
        try {
            walk(archive, (type, path, length, content) -> { }, signedLength, signatureHex);
        } catch (IOException e) {
            return Verdict.refused(e.getMessage());
        }
        if (signatureHex[0] == null) {
            return Verdict.refused("the archive carries no signature");
        }
        byte[] digest;
        try {
            digest = digestOf(archive, signedLength[0]);
        } catch (IOException e) {
            return Verdict.refused("cannot read the archive: " + e);
        }
        byte[] signature = SignatureCheck.hexToBytes(signatureHex[0]);
        if (signature == null) {
            return Verdict.refused("the signature is not hexadecimal text");
        }
        for (int i = 0; i < keys.size(); i++) {
            if (SignatureCheck.verify(signature, digest, keys.get(i))) {
                return new Verdict(true, "signature verified", i);
            }
        }
        return Verdict.refused("the signature does not verify with any trusted key");
    }

    /** Writes a checked archive's folders and files under destination, which must be empty. */
    public static void unpack(Path archive, Path destination) throws IOException {
        byte[] buffer = new byte[65536];
        walk(archive, (type, path, length, content) -> {
            Path target = destination.resolve(path);
            createParents(destination, path);
            if (type == TYPE_FOLDER) {
                if (!Files.isDirectory(target, LinkOption.NOFOLLOW_LINKS)) {
                    Files.createDirectory(target, PosixFilePermissions.asFileAttribute(
                            PosixFilePermissions.fromString("rwxr-xr-x")));
                }
                return;
            }
            // CREATE_NEW never opens what is already there: a path written twice is refused.
            try (OutputStream out = Files.newOutputStream(target, StandardOpenOption.CREATE_NEW,
                    StandardOpenOption.WRITE, LinkOption.NOFOLLOW_LINKS)) {
                long left = length;
                while (left > 0) {
                    int n = content.read(buffer, 0, (int) Math.min(buffer.length, left));
                    if (n < 0) {
                        throw new EOFException("the archive ends inside " + path);
                    }
                    out.write(buffer, 0, n);
                    left -= n;
                }
            }
            Files.setPosixFilePermissions(target, PosixFilePermissions.fromString("rwxr-xr-x"));
        }, new long[] {-1}, new String[] {null});
    }

    /** The content of the one record named name, read whole (for small files such as key lists). */
    public static byte[] readRecord(Path archive, String name) throws IOException {
        ByteArrayOutputStream[] found = {null};
        walk(archive, (type, path, length, content) -> {
            if (type == TYPE_FILE && path.equals(name) && found[0] == null && length < TEXT_RECORD_LIMIT) {
                found[0] = new ByteArrayOutputStream();
                found[0].write(content.readNBytes((int) length));
            }
        }, new long[] {-1}, new String[] {null});
        return found[0] == null ? null : found[0].toByteArray();
    }

    private static void createParents(Path destination, String path) throws IOException {
        int slash = -1;
        while ((slash = path.indexOf('/', slash + 1)) > 0) {
            Path folder = destination.resolve(path.substring(0, slash));
            if (!Files.isDirectory(folder, LinkOption.NOFOLLOW_LINKS)) {
                Files.createDirectory(folder);
            }
        }
    }

    /**
     * Reads every record up to the signature block and hands it to visitor. Malformed records,
     * unacceptable paths and a signature block that is not where its signed length says are
     * errors; the content a visitor leaves unread is skipped.
     */
    static void walk(Path archive, RecordVisitor visitor, long[] signedLength, String[] signatureHex)
            throws IOException {
        try (CountingStream in = new CountingStream(new BufferedInputStream(Files.newInputStream(archive)))) {
            for (;;) {
                long start = in.count;
                String typeText = readField(in, PATH_SIZE);
                if (typeText == null || typeText.isEmpty()) {
                    return;
                }
                int type = parseNumber(typeText, "record type");
                String path = readField(in, PATH_SIZE);
                if (path == null) {
                    throw new IOException("the archive ends inside a record");
                }
                if (type == TYPE_FOLDER) {
                    checkPath(path);
                    visitor.record(type, path, 0, in);
                    continue;
                }
                long length = parseNumber(readField(in, NUMBER_SIZE), "record length");
                if (path.equals(SIGNATURE_BLOCK)) {
                    long covered = parseNumber(readField(in, NUMBER_SIZE), "signed length");
                    String hex = readField(in, SIGNATURE_SIZE);
                    if (covered != start) {
                        throw new IOException("the signature covers " + covered + " bytes, but its block starts at "
                                + start);
                    }
                    signedLength[0] = covered;
                    signatureHex[0] = hex;
                    return;
                }
                if (type != TYPE_FILE) {
                    throw new IOException("record " + path + " is of type " + type + ", which is refused");
                }
                checkPath(path);
                BoundedStream content = new BoundedStream(in, length);
                visitor.record(type, path, length, content);
                content.skipRest();
            }
        }
    }

    /** The launcher's rules: relative, no empty, "." or ".." component, at most 1,022 characters. */
    static void checkPath(String path) throws IOException {
        if (path.isEmpty() || path.startsWith("/") || path.length() > PATH_SIZE - 2) {
            throw new IOException("record path refused: " + path);
        }
        for (String part : path.split("/", -1)) {
            if (part.isEmpty() || part.equals(".") || part.equals("..")) {
                throw new IOException("record path refused: " + path);
            }
        }
    }

    static byte[] digestOf(Path archive, long length) throws IOException {
        MixedHash hash = new MixedHash();
        byte[] buffer = new byte[50000];
        try (InputStream in = Files.newInputStream(archive)) {
            long left = length;
            while (left > 0) {
                int n = in.read(buffer, 0, (int) Math.min(buffer.length, left));
                if (n < 0) {
                    throw new EOFException("the archive is shorter than its signed length");
                }
                hash.update(buffer, 0, n);
                left -= n;
            }
        }
        return hash.digest();
    }

    /** One NUL-terminated field; null at the end of the stream before any byte. */
    private static String readField(InputStream in, int size) throws IOException {
        ByteArrayOutputStream field = new ByteArrayOutputStream();
        int b;
        while ((b = in.read()) > 0) {
            if (field.size() >= size - 1) {
                throw new IOException("a text field is longer than " + (size - 1) + " bytes");
            }
            field.write(b);
        }
        if (b < 0 && field.size() == 0) {
            return null;
        }
        return field.toString(StandardCharsets.UTF_8);
    }

    private static int parseNumber(String text, String what) throws IOException {
        long value = parseLong(text, what);
        if (value > Integer.MAX_VALUE) {
            throw new IOException("bad " + what + ": " + text);
        }
        return (int) value;
    }

    private static long parseLong(String text, String what) throws IOException {
        if (text == null || text.isEmpty() || text.length() > 18 || !text.chars().allMatch(c -> c >= '0' && c <= '9')) {
            throw new IOException("bad " + what + ": " + text);
        }
        return Long.parseLong(text);
    }

    private static final class CountingStream extends InputStream {
        private final InputStream in;
        long count;

        CountingStream(InputStream in) {
            this.in = in;
        }

        @Override
        public int read() throws IOException {
            int b = in.read();
            if (b >= 0) {
                count++;
            }
            return b;
        }

        @Override
        public int read(byte[] b, int off, int len) throws IOException {
            int n = in.read(b, off, len);
            if (n > 0) {
                count += n;
            }
            return n;
        }

        @Override
        public void close() throws IOException {
            in.close();
        }
    }

    private static final class BoundedStream extends InputStream {
        private final InputStream in;
        private long left;

        BoundedStream(InputStream in, long length) {
            this.in = in;
            this.left = length;
        }

        @Override
        public int read() throws IOException {
            if (left <= 0) {
                return -1;
            }
            int b = in.read();
            if (b < 0) {
                throw new EOFException("the archive ends inside a record");
            }
            left--;
            return b;
        }

        @Override
        public int read(byte[] b, int off, int len) throws IOException {
            if (left <= 0) {
                return -1;
            }
            int n = in.read(b, off, (int) Math.min(len, left));
            if (n < 0) {
                throw new EOFException("the archive ends inside a record");
            }
            left -= n;
            return n;
        }

        void skipRest() throws IOException {
            byte[] buffer = new byte[65536];
            while (left > 0) {
                read(buffer, 0, buffer.length);
            }
        }
    }

    private ComponentArchive() {
    }
}
