/*
 * Builds the two markers that bound an installer's appended data and finds them in an open
 * executable; each search returns the offset just past its marker with the stream left at that
 * offset, or -1. The tail marker is first looked for right where the 64-bit ELF image ends, and
 * the params marker in a region of kParamsRegionSize bytes at the very end of the file, opened by
 * the marker and closed by its byte-reversed copy. When that quick check fails, both fall back to
 * a forward scan from the start of the file that returns the first match.
 */
#include "format/markers.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <sys/stat.h>
#include <vector>

namespace format {

// Volatile stores keep the compiler from merging the bytes into one constant:
// each byte ends up as the immediate of its own instruction.
unsigned char* allocAndInitMarker() {
  // The caller owns the block and releases it with free; nullptr when allocation fails.
  unsigned char* block = static_cast<unsigned char*>(malloc(kTailMarkerSize));
  if (!block) return nullptr;
  volatile unsigned char* m = block;
  m[0] = 0x1D; m[1] = 0x43; m[2] = 0x2A; m[3] = 0x50; m[4] = 0x5B; m[5] = 0x7A; m[6] = 0x1F; m[7] = 0x64;
  m[8] = 0x23; m[9] = 0x47; m[10] = 0x21; m[11] = 0x24; m[12] = 0x17; m[13] = 0x32; m[14] = 0x3C; m[15] = 0x50;
  m[16] = 0x21; m[17] = 0x6C; m[18] = 0x04; m[19] = 0x66; m[20] = 0x29; m[21] = 0x5C; m[22] = 0x29; m[23] = 0x7B;
  m[24] = 0x0B; m[25] = 0x5B; m[26] = 0x19; m[27] = 0x33; m[28] = 0x2F; m[29] = 0x4F; m[30] = 0x0F; m[31] = 0x4D;
  m[32] = 0x27; m[33] = 0x58; m[34] = 0x18; m[35] = 0x24; m[36] = 0x15; m[37] = 0x39; m[38] = 0x4E; m[39] = 0x79;
  m[40] = 0x2B; m[41] = 0x76; m[42] = 0x15; m[43] = 0x59; m[44] = 0x3D; m[45] = 0x57; m[46] = 0x49; m[47] = 0x00;
  m[48] = 0x11; m[49] = 0x29; m[50] = 0x05; m[51] = 0x65; m[52] = 0x2B; m[53] = 0x10; m[54] = 0x70; m[55] = 0x66;
  m[56] = 0x5E; m[57] = 0x2D; m[58] = 0x40; m[59] = 0x60; m[60] = 0x75; m[61] = 0x43; m[62] = 0x30; m[63] = 0x08;
  m[64] = 0x61; m[65] = 0x4A; m[66] = 0x74; m[67] = 0x7E; m[68] = 0x40; m[69] = 0x1B; m[70] = 0x53; m[71] = 0x3B;
  m[72] = 0x56; m[73] = 0x46; m[74] = 0x37; m[75] = 0x1E; m[76] = 0x4B; m[77] = 0x2C; m[78] = 0x72; m[79] = 0x59;
  m[80] = 0x30; m[81] = 0x44; m[82] = 0x3A; m[83] = 0x3C; m[84] = 0x2F; m[85] = 0x44; m[86] = 0x78; m[87] = 0x2B;
  m[88] = 0x26; m[89] = 0x65; m[90] = 0x71; m[91] = 0x71; m[92] = 0x39; m[93] = 0x73; m[94] = 0x25; m[95] = 0x23;
  m[96] = 0x10; m[97] = 0x14; m[98] = 0x51; m[99] = 0x24; m[100] = 0x31; m[101] = 0x70; m[102] = 0x10; m[103] = 0x4A;
  m[104] = 0x0D; m[105] = 0x05; m[106] = 0x57; m[107] = 0x2A; m[108] = 0x06; m[109] = 0x0A; m[110] = 0x53; m[111] = 0x21;
  m[112] = 0x4D; m[113] = 0x2C; m[114] = 0x13; m[115] = 0x00; m[116] = 0x36; m[117] = 0x29; m[118] = 0x1A; m[119] = 0x74;
  m[120] = 0x47; m[121] = 0x2D; m[122] = 0x1A; m[123] = 0x55; m[124] = 0x2C; m[125] = 0x2F; m[126] = 0x42; m[127] = 0x63;
  return block;
}

// out must hold at least the 64 bytes stored here; nothing is allocated.
void initParamsMarker(unsigned char* out) {
  volatile unsigned char* m = out;
  m[0] = 0x59; m[1] = 0xBD; m[2] = 0xC9; m[3] = 0x52; m[4] = 0xAA; m[5] = 0x35; m[6] = 0xAD; m[7] = 0xBB;
  m[8] = 0x10; m[9] = 0xEF; m[10] = 0xDE; m[11] = 0x67; m[12] = 0x2C; m[13] = 0x47; m[14] = 0xE0; m[15] = 0xB5;
  m[16] = 0xD4; m[17] = 0x82; m[18] = 0x1F; m[19] = 0x81; m[20] = 0x52; m[21] = 0xA1; m[22] = 0x02; m[23] = 0x44;
  m[24] = 0x2A; m[25] = 0xEB; m[26] = 0xAA; m[27] = 0x7B; m[28] = 0x79; m[29] = 0x3B; m[30] = 0x93; m[31] = 0x45;
  m[32] = 0xAE; m[33] = 0xD2; m[34] = 0x09; m[35] = 0x7A; m[36] = 0x3E; m[37] = 0x2F; m[38] = 0x2E; m[39] = 0xFA;
  m[40] = 0xFF; m[41] = 0x1D; m[42] = 0xF0; m[43] = 0x9B; m[44] = 0x19; m[45] = 0x7C; m[46] = 0x15; m[47] = 0xB8;
  m[48] = 0x1E; m[49] = 0x6D; m[50] = 0xC6; m[51] = 0x10; m[52] = 0x41; m[53] = 0x7E; m[54] = 0x5C; m[55] = 0xED;
  m[56] = 0x51; m[57] = 0xB1; m[58] = 0x19; m[59] = 0x1C; m[60] = 0x3C; m[61] = 0xE2; m[62] = 0x94; m[63] = 0xD8;
}

long scanToMarker(FILE* stream, const unsigned char* marker, int length) {
  // Blocks of 1 MiB searched with memmem; the last length - 1 bytes of a block
  // are carried into the next so a marker that straddles two reads is found.
  constexpr size_t kBlock = 1 << 20;
  // With a length of 128, keep is 127: after a full first block all but its last 127 bytes are
  // dropped and counted in consumed, so a marker starting up to 127 bytes before a block's end is
  // still matched whole.
  const size_t keep = static_cast<size_t>(length) - 1;
  std::vector<unsigned char> buf(kBlock + keep);
  size_t have = 0;      // bytes in buf
  // Offsets count from where the stream stood when the scan began; they are absolute only after
  // the seek to 0 that fallBackToScan makes.
  long consumed = 0;    // bytes read from the stream before buf[0]
  for (;;) {
    size_t n = fread(buf.data() + have, 1, kBlock, stream);
    have += n;
    if (have >= static_cast<size_t>(length)) {
      void* hit = memmem(buf.data(), have, marker, static_cast<size_t>(length));
      if (hit) {
        // Example: consumed 1000, a hit at buffer offset 20 and length 128 give 1148.
        long end = consumed + (static_cast<unsigned char*>(hit) - buf.data()) + length;
        // Step back over what was read past the marker, so the caller reads on from there.
        long overshoot = static_cast<long>(consumed + static_cast<long>(have)) - end;
        if (overshoot > 0 && fseek(stream, -overshoot, SEEK_CUR) != 0) return -1;
        return end;
      }
    }
    // n is 0 only at end of stream or on a read error; every byte already read has been searched,
    // so nothing more can match.
    if (n == 0) return -1;
    if (have > keep) {
      size_t drop = have - keep;
      memmove(buf.data(), buf.data() + drop, keep);
      consumed += static_cast<long>(drop);
      have = keep;
    }
  }
}

namespace {

// Bytes at offset equal the marker (false when they cannot be read).
bool markerAt(FILE* stream, long offset, const unsigned char* marker, int length, bool reversed) {
  if (offset < 0 || fseek(stream, offset, SEEK_SET) != 0) return false;
  // got holds kTailMarkerSize bytes, so length may not exceed it.
  unsigned char got[kTailMarkerSize];
  if (fread(got, 1, static_cast<size_t>(length), stream) != static_cast<size_t>(length)) return false;
  for (int i = 0; i < length; ++i)
    if (got[i] != marker[reversed ? length - 1 - i : i]) return false;
  return true;
}

// End of the ELF image: the later of the section-header table's end and the
// end of the last segment's file contents; -1 for anything but a 64-bit ELF.
long elfImageEnd(FILE* stream) {
  Elf64_Ehdr eh;
  if (fseek(stream, 0, SEEK_SET) != 0 || fread(&eh, sizeof eh, 1, stream) != 1) return -1;
  if (memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return -1;
  // Example: e_shoff 10000 with 30 headers of 64 bytes gives 11920; a segment whose contents end
  // at 9000 leaves that, one ending at 12000 raises it.
  uint64_t end = eh.e_shoff + static_cast<uint64_t>(eh.e_shnum) * eh.e_shentsize;
  // The standard entry size lets each Phdr be read whole in turn, and the cap of 256 bounds the
  // loop.
  if (eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phnum > 256) return -1;
  if (fseek(stream, static_cast<long>(eh.e_phoff), SEEK_SET) != 0) return -1;
  for (int i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph;
    if (fread(&ph, sizeof ph, 1, stream) != 1) return -1;
    if (ph.p_offset + ph.p_filesz > end) end = ph.p_offset + ph.p_filesz;
  }
  return end > static_cast<uint64_t>(INT64_MAX) ? -1 : static_cast<long>(end);
}

long fallBackToScan(FILE* stream, const unsigned char* marker, int length) {
  if (fseek(stream, 0, SEEK_SET) != 0) return -1;
  return scanToMarker(stream, marker, length);
}

}  // namespace

long locateTailMarker(FILE* stream, const unsigned char* marker) {
  if (!marker) return -1;
  long imageEnd = elfImageEnd(stream);
  // markerAt's read leaves the stream just past the marker, matching the returned offset; an
  // imageEnd of 0 or -1 goes straight to the scan.
  if (imageEnd > 0 && markerAt(stream, imageEnd, marker, kTailMarkerSize, false)) return imageEnd + kTailMarkerSize;
  return fallBackToScan(stream, marker, kTailMarkerSize);
}

long locateParamsMarker(FILE* stream, const unsigned char* marker) {
  struct stat st;
  if (fstat(fileno(stream), &st) == 0) {
    // With marker size M and region size R, closing = size - M and start = closing - R - M, so the
    // returned start + M is the region's first byte.
    long closing = static_cast<long>(st.st_size) - kParamsMarkerSize;
    long start = closing - kParamsRegionSize - kParamsMarkerSize;
    // The opening marker is checked last so that the stream ends up just past it, at the offset
    // returned.
    if (start >= 0 && markerAt(stream, closing, marker, kParamsMarkerSize, true) &&
        markerAt(stream, start, marker, kParamsMarkerSize, false))
      return start + kParamsMarkerSize;
  }
  return fallBackToScan(stream, marker, kParamsMarkerSize);
}

}  // namespace format
