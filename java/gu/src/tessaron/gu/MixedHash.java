package tessaron.gu;

import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;

/**
 * The "mixed" digest that archive signatures cover: 64 bytes, the SHA-256 digest of the input
 * followed by its Keccak-256 digest. Keccak-256 here is the original Keccak (padding 0x01 ...
 * 0x80, no domain bits), not FIPS 202 SHA3-256, which the JDK offers but gives other digests.
 */
public final class MixedHash {
    public static final int SIZE = 64;

    private final MessageDigest sha256;
    private final Keccak256 keccak = new Keccak256();

    public MixedHash() {
        try {
            sha256 = MessageDigest.getInstance("SHA-256");
        } catch (NoSuchAlgorithmException e) {
            throw new IllegalStateException("every Java runtime has SHA-256", e);
        }
    }

    public void update(byte[] bytes, int offset, int count) {
        sha256.update(bytes, offset, count);
        keccak.update(bytes, offset, count);
    }

    public byte[] digest() {
        byte[] out = new byte[SIZE];
        System.arraycopy(sha256.digest(), 0, out, 0, 32);
        System.arraycopy(keccak.digest(), 0, out, 32, 32);
        return out;
    }

    public static byte[] of(byte[] bytes) {
        MixedHash h = new MixedHash();
        h.update(bytes, 0, bytes.length);
        return h.digest();
    }

    /** Keccak-f[1600], rate 136 bytes, lanes little-endian, 32 bytes out. */
    static final class Keccak256 {
        private static final int RATE = 136;
        private static final long[] ROUND_CONSTANTS = {
            0x0000000000000001L, 0x0000000000008082L, 0x800000000000808aL, 0x8000000080008000L,
            0x000000000000808bL, 0x0000000080000001L, 0x8000000080008081L, 0x8000000000008009L,
            0x000000000000008aL, 0x0000000000000088L, 0x0000000080008009L, 0x000000008000000aL,
            0x000000008000808bL, 0x800000000000008bL, 0x8000000000008089L, 0x8000000000008003L,
            0x8000000000008002L, 0x8000000000000080L, 0x000000000000800aL, 0x800000008000000aL,
            0x8000000080008081L, 0x8000000000008080L, 0x0000000080000001L, 0x8000000080008008L,
        };
        // The rho rotations and pi lane order, walked as one cycle starting at lane 1.
        private static final int[] RHO = {
            1, 3, 6, 10, 15, 21, 28, 36, 45, 55, 2, 14, 27, 41, 56, 8, 25, 43, 62, 18, 39, 61, 20, 44,
        };
        private static final int[] PI = {
            10, 7, 11, 17, 18, 3, 5, 16, 8, 21, 24, 4, 15, 23, 19, 13, 12, 2, 20, 14, 22, 9, 6, 1,
        };

        private final long[] lanes = new long[25];
        private final byte[] block = new byte[RATE];
        private int filled;

        void update(byte[] bytes, int offset, int count) {
            while (count > 0) {
                int n = Math.min(RATE - filled, count);
                System.arraycopy(bytes, offset, block, filled, n);
                filled += n;
                offset += n;
                count -= n;
                if (filled == RATE) {
                    absorb();
                }
            }
        }

        byte[] digest() {
            java.util.Arrays.fill(block, filled, RATE, (byte) 0);
            block[filled] ^= 0x01;
            block[RATE - 1] ^= (byte) 0x80;
            absorb();
            byte[] out = new byte[32];
            for (int i = 0; i < 32; i++) {
                out[i] = (byte) (lanes[i / 8] >>> (8 * (i % 8)));
            }
            return out;
        }

        private void absorb() {
            for (int i = 0; i < RATE / 8; i++) {
                long lane = 0;
                for (int b = 7; b >= 0; b--) {
                    lane = (lane << 8) | (block[8 * i + b] & 0xffL);
                }
                lanes[i] ^= lane;
            }
            filled = 0;
            permute(lanes);
        }

        private static void permute(long[] a) {
            long[] c = new long[5];
            for (int round = 0; round < 24; round++) {
                for (int x = 0; x < 5; x++) {
                    c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
                }
                for (int x = 0; x < 5; x++) {
                    long d = c[(x + 4) % 5] ^ Long.rotateLeft(c[(x + 1) % 5], 1);
                    for (int y = 0; y < 25; y += 5) {
                        a[y + x] ^= d;
                    }
                }
                long current = a[1];
                for (int t = 0; t < 24; t++) {
                    int j = PI[t];
                    long next = a[j];
                    a[j] = Long.rotateLeft(current, RHO[t]);
                    current = next;
                }
                for (int y = 0; y < 25; y += 5) {
                    for (int x = 0; x < 5; x++) {
                        c[x] = a[y + x];
                    }
                    for (int x = 0; x < 5; x++) {
                        a[y + x] = c[x] ^ (~c[(x + 1) % 5] & c[(x + 2) % 5]);
                    }
                }
                a[0] ^= ROUND_CONSTANTS[round];
            }
        }
    }

}
