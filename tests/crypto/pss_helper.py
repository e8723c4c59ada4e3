"""An independent reference for the archive-signature tests, built on
pycryptodome: Keccak-256, the 64-byte "mixed" digest (SHA-256 then
Keccak-256), and RSASSA-PSS with "mixed" as message hash and MGF1 hash.

  keccak FILE              Keccak-256 of every prefix of FILE of length 0..300,
                           then of the whole file, one hex digest per line
  mixed FILE               the mixed digest of FILE
  sign KEY.der DIGEST      PSS signature (salt 64) of a 64-byte hex digest
  verify PUBHEX DIGEST SIG "valid" or "invalid"
"""
import sys

from Cryptodome.Hash import SHA256, keccak
from Cryptodome.PublicKey import RSA
from Cryptodome.Signature import pss

SALT_BYTES = 64


def keccak256(data):
    return keccak.new(digest_bits=256, data=data).digest()


class Mixed:
    """The hash-object interface pycryptodome's PSS code calls."""
    digest_size = 64

    def __init__(self, data=b"", fixed=None):
        self._data = bytearray(data)
        self._fixed = fixed  # a digest computed elsewhere: the value to sign

    def new(self, data=b""):
        return Mixed(data)

    def update(self, data):
        self._data += data

    def digest(self):
        if self._fixed is not None:
            return self._fixed
        data = bytes(self._data)
        return SHA256.new(data).digest() + keccak256(data)


def mgf1_mixed(seed, length):
    out = b""
    counter = 0
    while len(out) < length:
        out += Mixed(seed + counter.to_bytes(4, "big")).digest()
        counter += 1
    return out[:length]


def scheme(key):
    return pss.new(key, mask_func=mgf1_mixed, salt_bytes=SALT_BYTES)


def main(argv):
    command = argv[1]
    if command == "keccak":
        data = open(argv[2], "rb").read()
        for n in range(0, 301):
            print(keccak256(data[:n]).hex())
        print(keccak256(data).hex())
    elif command == "mixed":
        print(Mixed(open(argv[2], "rb").read()).digest().hex())
    elif command == "sign":
        key = RSA.import_key(open(argv[2], "rb").read())
        print(scheme(key).sign(Mixed(fixed=bytes.fromhex(argv[3]))).hex().upper())
    elif command == "verify":
        key = RSA.import_key(bytes.fromhex(argv[2]))
        try:
            scheme(key).verify(Mixed(fixed=bytes.fromhex(argv[3])), bytes.fromhex(argv[4]))
            print("valid")
        except ValueError:
            print("invalid")
    else:
        raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    main(sys.argv)
