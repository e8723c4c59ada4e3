package tessaron.gu;

import java.math.BigInteger;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.security.MessageDigest;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * The launcher's signature scheme in Java: RSASSA-PSS (PKCS #1 v2.1) over the 64-byte "mixed"
 * digest of the signed bytes, with "mixed" as both the message hash and the MGF1 hash, a
 * 64-byte salt and the trailer 0xBC. The JDK's PSS cannot take a hash it does not know, so the
 * encoding is checked here on top of the plain RSA operation.
 *
 * Run as a program (SignatureCheck KEY_HEX_FILE ARCHIVE.p2), it prints the verdict on one
 * archive and exits 0 when it verified, 1 otherwise; "SignatureCheck --digest FILE" prints the
 * file's "mixed" digest. Tests compare both with the native verifier.
 */
public final class SignatureCheck {
    private static final int SALT_LENGTH = 64;
    private static final int HASH_LENGTH = MixedHash.SIZE;

    /** An RSA public key; text is the hexadecimal DER it came from, for the log. */
    public static final class PublicKey {
        final BigInteger modulus;
        final BigInteger exponent;
        final String text;

        PublicKey(BigInteger modulus, BigInteger exponent, String text) {
            this.modulus = modulus;
            this.exponent = exponent;
            this.text = text;
        }

        /** A short name for log lines: the end of the key text. */
        public String shortName() {
            return "..." + text.substring(Math.max(0, text.length() - 12));
        }
    }

    /** The key from its text (hexadecimal DER SubjectPublicKeyInfo), or null when it is none. */
    public static PublicKey parse(String hex) {
        byte[] der = hexToBytes(hex == null ? "" : trimAscii(hex));
        if (der == null || der.length == 0) {
            return null;
        }
        // SEQUENCE { SEQUENCE { OID rsaEncryption, NULL }, BIT STRING { SEQUENCE { n, e } } },
        // read strictly: every length must match what holds it, nothing may follow.
        Der outer = Der.of(der);
        Der info = outer.take(0x30);
        if (info == null || !outer.atEnd()) {
            return null;
        }
        Der algorithm = info.take(0x30);
        Der bits = info.take(0x03);
        if (algorithm == null || bits == null || !info.atEnd()) {
            return null;
        }
        Der oid = algorithm.take(0x06);
        Der nothing = algorithm.take(0x05);
        if (oid == null || !oid.equalsBytes(RSA_ENCRYPTION) || nothing == null || !nothing.atEnd()
                || !algorithm.atEnd() || !bits.skipZeroByte()) {
            return null;
        }
        Der rsa = bits.take(0x30);
        if (rsa == null || !bits.atEnd()) {
            return null;
        }
        Der n = rsa.take(0x02);
        Der e = rsa.take(0x02);
        if (n == null || e == null || !rsa.atEnd() || !n.isMinimalInteger() || !e.isMinimalInteger()) {
            return null;
        }
        BigInteger modulus = n.integer();
        BigInteger exponent = e.integer();
        if (modulus.signum() <= 0 || exponent.signum() <= 0) {
            return null;
        }
        return new PublicKey(modulus, exponent, trimAscii(hex));
    }

    /** The content octets of rsaEncryption (1.2.840.113549.1.1.1). */
    private static final byte[] RSA_ENCRYPTION = {
        0x2A, (byte) 0x86, 0x48, (byte) 0x86, (byte) 0xF7, 0x0D, 0x01, 0x01, 0x01};

    /** A window of DER bytes read from its start; every read is bounded by the window. */
    private static final class Der {
        private final byte[] bytes;
        private int at;
        private final int end;

        private Der(byte[] bytes, int at, int end) {
            this.bytes = bytes;
            this.at = at;
            this.end = end;
        }

        static Der of(byte[] bytes) {
            return new Der(bytes, 0, bytes.length);
        }

        boolean atEnd() {
            return at == end;
        }

        /** The next element's content when its tag is the given one, or null. */
        Der take(int tag) {
            if (end - at < 2 || (bytes[at] & 0xFF) != tag) {
                return null;
            }
            int first = bytes[at + 1] & 0xFF;
            int pos = at + 2;
            long length;
            if (first < 0x80) {
                length = first;
            } else {
                int count = first & 0x7F;
                // DER: the long form only when the short one cannot say it, in as few octets as will do.
                if (count == 0 || count > 4 || end - pos < count || bytes[pos] == 0) {
                    return null;
                }
                length = 0;
                for (int i = 0; i < count; i++) {
                    length = (length << 8) | (bytes[pos++] & 0xFF);
                }
            }
            if (length > end - pos || (first >= 0x80 && length < 0x80)) {
                return null;
            }
            Der content = new Der(bytes, pos, pos + (int) length);
            at = pos + (int) length;
            return content;
        }

        /** A BIT STRING's first octet: the count of unused bits, which must be zero. */
        boolean skipZeroByte() {
            if (at >= end || bytes[at] != 0) {
                return false;
            }
            at++;
            return true;
        }

        boolean equalsBytes(byte[] expected) {
            return Arrays.equals(bytes, at, end, expected, 0, expected.length);
        }

        /** DER's INTEGER: at least one octet, and no leading octet that only repeats the sign. */
        boolean isMinimalInteger() {
            if (at == end) {
                return false;
            }
            return end - at == 1 || !(bytes[at] == 0 && bytes[at + 1] >= 0)
                    && !(bytes[at] == (byte) 0xFF && bytes[at + 1] < 0);
        }

        BigInteger integer() {
            return at == end ? BigInteger.ZERO : new BigInteger(Arrays.copyOfRange(bytes, at, end));
        }
    }

    /** True only when signature is a valid PSS signature of digest under key. */
    public static boolean verify(byte[] signature, byte[] digest, PublicKey key) {
        int modBits = key.modulus.bitLength();
        int k = (modBits + 7) / 8;
        if (signature.length != k || digest.length != HASH_LENGTH) {
            return false;
        }
        BigInteger s = new BigInteger(1, signature);
        if (s.compareTo(key.modulus) >= 0) {
            return false;
        }
        byte[] m = toBytes(s.modPow(key.exponent, key.modulus), k);
        int emBits = modBits - 1;
        int emLen = (emBits + 7) / 8;
        // With emBits a multiple of 8 the encoding is one byte shorter than the modulus.
        for (int i = 0; i < k - emLen; i++) {
            if (m[i] != 0) {
                return false;
            }
        }
        byte[] em = new byte[emLen];
        System.arraycopy(m, k - emLen, em, 0, emLen);
        if (emLen < HASH_LENGTH + SALT_LENGTH + 2 || (em[emLen - 1] & 0xff) != 0xbc) {
            return false;
        }
        int dbLen = emLen - HASH_LENGTH - 1;
        byte[] h = new byte[HASH_LENGTH];
        System.arraycopy(em, dbLen, h, 0, HASH_LENGTH);
        int topBits = 8 * emLen - emBits;
        int topMask = 0xff >>> topBits;
        if ((em[0] & ~topMask & 0xff) != 0) {
            return false;
        }
        byte[] db = mgf1(h, dbLen);
        for (int i = 0; i < dbLen; i++) {
            db[i] ^= em[i];
        }
        db[0] &= (byte) topMask;
        int padding = emLen - HASH_LENGTH - SALT_LENGTH - 2;
        for (int i = 0; i < padding; i++) {
            if (db[i] != 0) {
                return false;
            }
        }
        if (db[padding] != 0x01) {
            return false;
        }
        MixedHash hPrime = new MixedHash();
        hPrime.update(new byte[8], 0, 8);
        hPrime.update(digest, 0, digest.length);
        hPrime.update(db, dbLen - SALT_LENGTH, SALT_LENGTH);
        return MessageDigest.isEqual(h, hPrime.digest());
    }

    private static byte[] mgf1(byte[] seed, int length) {
        byte[] out = new byte[length];
        int done = 0;
        for (int counter = 0; done < length; counter++) {
            MixedHash hash = new MixedHash();
            hash.update(seed, 0, seed.length);
            byte[] c = {(byte) (counter >>> 24), (byte) (counter >>> 16), (byte) (counter >>> 8), (byte) counter};
            hash.update(c, 0, 4);
            byte[] block = hash.digest();
            int n = Math.min(block.length, length - done);
            System.arraycopy(block, 0, out, done, n);
            done += n;
        }
        return out;
    }

    private static byte[] toBytes(BigInteger value, int length) {
        byte[] raw = value.toByteArray();
        byte[] out = new byte[length];
        int copy = Math.min(raw.length, length);
        System.arraycopy(raw, raw.length - copy, out, length - copy, copy);
        return out;
    }

    /** text without the ASCII whitespace (" \\t\\r\\n\\f\\v") at either end: what every reader of a key text trims. */
    static String trimAscii(String text) {
        int start = 0;
        int end = text.length();
        while (start < end && isAsciiWhitespace(text.charAt(start))) {
            start++;
        }
        while (end > start && isAsciiWhitespace(text.charAt(end - 1))) {
            end--;
        }
        return text.substring(start, end);
    }

    private static boolean isAsciiWhitespace(char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0x0B;
    }

    /** Hexadecimal text in either case to bytes; null for an odd length or another character. */
    public static byte[] hexToBytes(String hex) {
        if (hex.length() % 2 != 0) {
            return null;
        }
        byte[] out = new byte[hex.length() / 2];
        for (int i = 0; i < out.length; i++) {
            int hi = Character.digit(hex.charAt(2 * i), 16);
            int lo = Character.digit(hex.charAt(2 * i + 1), 16);
            if (hi < 0 || lo < 0) {
                return null;
            }
            out[i] = (byte) (hi << 4 | lo);
        }
        return out;
    }

    public static void main(String[] args) throws Exception {
        if (args.length == 2 && args[0].equals("--digest")) {
            StringBuilder hex = new StringBuilder();
            for (byte b : MixedHash.of(Files.readAllBytes(Paths.get(args[1])))) {
                hex.append(String.format("%02x", b));
            }
            System.out.println(hex);
            return;
        }
        if (args.length != 2) {
            System.err.println("usage: SignatureCheck KEY_HEX_FILE ARCHIVE.p2 | --digest FILE");
            System.exit(2);
        }
        List<PublicKey> keys = new ArrayList<>();
        PublicKey key = parse(new String(Files.readAllBytes(Paths.get(args[0])), StandardCharsets.US_ASCII));
        if (key != null) {
            keys.add(key);
        }
        ComponentArchive.Verdict verdict = ComponentArchive.check(Paths.get(args[1]), keys);
        System.out.println(verdict.verified ? "verified" : "refused: " + verdict.reason);
        System.exit(verdict.verified ? 0 : 1);
    }

    private SignatureCheck() {
    }
}
