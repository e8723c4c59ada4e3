// How an installer's LZMA tool says what it can do. Every tool takes
// "d IN OUT" (decode the file IN into the file OUT). A tool that also takes
// "s LENGTH" (decode the LENGTH bytes of standard input that follow its
// offset, writing the decoded bytes to standard output as they are read)
// carries this text among its bytes; the installer reads the tool's file
// before its first call and never sends "s" to a tool without it.
#pragma once

namespace format {

// The tool's record in a tail and its file name beside the DedarurAvuzuvo.
constexpr char kLzmaToolName[] = "lzma64";

constexpr char kLzmaStreamCapability[] = "tessaron-lzma64-capability:s-LENGTH:stdin-to-stdout:1";

}  // namespace format
