package tessaron.gu;

import java.math.BigInteger;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.security.GeneralSecurityException;
import java.security.KeyFactory;
import java.security.MessageDigest;
import java.security.interfaces.RSAPublicKey;
import java.security.spec.X509EncodedKeySpec;
import java.util.ArrayList;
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
        byte[] der = hexToBytes(hex == null ? "" : hex.strip());
        if (der == null || der.length == 0) {
            return null;
        }
        try {
            RSAPublicKey key = (RSAPublicKey) KeyFactory.getInstance("RSA")
                    .generatePublic(new X509EncodedKeySpec(der));
            return new PublicKey(key.getModulus(), key.getPublicExponent(), hex.strip());
        } catch (GeneralSecurityException | ClassCastException e) {
            return null;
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
