#include "crypto/mixed_hash.h"

#include <tomcrypt.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include "crypto/keccak.h"
#include "crypto/sha256_blocks.h"
#include "crypto/verify.h"

namespace crypto {
namespace {

// The SHA-256 half is libtomcrypt's own state; its hashing functions reach it
// as the first member of their hash_state union. The Keccak half sits on a
// later cache line, so the two threads that fill them do not contend for one.
struct MixedState {
  sha256_state sha;
  unsigned char gap[128 - sizeof(sha256_state)];
  KeccakState keccak;
};
static_assert(sizeof(sha256_state) <= 128, "SHA-256 state outgrew its slot");
static_assert(offsetof(MixedState, keccak) == 128, "Keccak state must start on its own cache line");
static_assert(sizeof(MixedState) <= sizeof(HashState), "mixed state does not fit HashState");
// libtomcrypt's PSS code hashes into a hash_state on its own stack.
static_assert(sizeof(MixedState) <= sizeof(hash_state), "mixed state does not fit libtomcrypt's hash_state");
static_assert(alignof(MixedState) <= alignof(hash_state), "mixed state needs stronger alignment than hash_state");

MixedState* mixedOf(hash_state* md) { return reinterpret_cast<MixedState*>(md); }
hash_state* shaOf(MixedState* s) { return reinterpret_cast<hash_state*>(&s->sha); }
KeccakState* keccakOf(hash_state* md) { return reinterpret_cast<KeccakState*>(md); }

// One long-lived thread hashes SHA-256 halves. Starting a thread per update
// would cost about as much as hashing a 50,000-byte piece takes. The worker
// and its synchronisation are never freed: the process may exit while it waits.
struct ShaWorker {
  std::mutex lock;
  std::condition_variable posted;
  std::condition_variable finished;
  hash_state* md = nullptr;  // non-null while a job is pending or running
  const unsigned char* in = nullptr;
  unsigned long length = 0;
  bool done = false;
  int result = CRYPT_OK;
};

std::mutex workerOwnership;  // held by the one hash that currently uses the worker
ShaWorker* worker = nullptr;
pid_t workerPid = 0;  // a forked child has the pointer but not the thread
std::atomic<bool> parallelEnabled{true};

void runWorker(ShaWorker* w) {
  std::unique_lock<std::mutex> held(w->lock);
  for (;;) {
    w->posted.wait(held, [w] { return w->md != nullptr && !w->done; });
    hash_state* md = w->md;
    const unsigned char* in = w->in;
    unsigned long length = w->length;
    held.unlock();
    int result = sha256ProcessFast(md, in, length);
    held.lock();
    w->result = result;
    w->done = true;
    w->finished.notify_one();
  }
}

// The worker, started on first use; null when it cannot be had (it is busy
// with another hash, or the thread could not be started): hash inline then.
ShaWorker* acquireWorker() {
  if (!workerOwnership.try_lock()) return nullptr;
  if (worker == nullptr || workerPid != getpid()) {
    ShaWorker* fresh = new ShaWorker;
    try {
      std::thread(runWorker, fresh).detach();
    } catch (...) {
      delete fresh;
      workerOwnership.unlock();
      return nullptr;
    }
    worker = fresh;
    workerPid = getpid();
  }
  return worker;
}

int processInParallel(ShaWorker* w, MixedState* s, const unsigned char* in, unsigned long length) {
  {
    std::lock_guard<std::mutex> held(w->lock);
    w->md = shaOf(s);
    w->in = in;
    w->length = length;
    w->done = false;
  }
  w->posted.notify_one();
  int keccakResult = keccakUpdate(&s->keccak, in, static_cast<uint64_t>(length) * 8);
  int shaResult;
  {
    std::unique_lock<std::mutex> held(w->lock);
    w->finished.wait(held, [w] { return w->done; });
    shaResult = w->result;
    w->md = nullptr;
  }
  workerOwnership.unlock();
  return shaResult != CRYPT_OK ? shaResult : keccakResult;
}

int mixedInit(hash_state* md) {
  MixedState* s = mixedOf(md);
  int result = sha256_desc.init(shaOf(s));
  keccakInit(&s->keccak);
  return result;
}

int mixedProcess(hash_state* md, const unsigned char* in, unsigned long length) {
  MixedState* s = mixedOf(md);
  // With the SHA instructions the SHA-256 half costs a fifth of the Keccak
  // half, less than handing it to another core and back; without them it is
  // the slower half and the two threads nearly halve the time.
  if (length >= kParallelHashMinimum && !sha256Accelerated() && parallelEnabled.load(std::memory_order_relaxed)) {
    if (ShaWorker* w = acquireWorker()) return processInParallel(w, s, in, length);
  }
  int shaResult = sha256ProcessFast(shaOf(s), in, length);
  int keccakResult = keccakUpdate(&s->keccak, in, static_cast<uint64_t>(length) * 8);
  return shaResult != CRYPT_OK ? shaResult : keccakResult;
}

int mixedDone(hash_state* md, unsigned char* out) {
  MixedState* s = mixedOf(md);
  int shaResult = sha256_desc.done(shaOf(s), out);
  int keccakResult = keccakFinal(&s->keccak, out + 32);
  return shaResult != CRYPT_OK ? shaResult : keccakResult;
}

static_assert(sizeof(KeccakState) <= sizeof(hash_state), "Keccak state does not fit hash_state");

int keccakDescInit(hash_state* md) {
  keccakInit(keccakOf(md));
  return CRYPT_OK;
}

int keccakDescProcess(hash_state* md, const unsigned char* in, unsigned long length) {
  return keccakUpdate(keccakOf(md), in, static_cast<uint64_t>(length) * 8) == 0 ? CRYPT_OK : -1;
}

int keccakDescDone(hash_state* md, unsigned char* out) {
  return keccakFinal(keccakOf(md), out) == 0 ? CRYPT_OK : -1;
}

}  // namespace

const ltc_hash_descriptor mixed_desc = {
    "mixed", 20, 64, 64, {1, 3, 14, 3, 2, 52}, 6, mixedInit, mixedProcess, mixedDone, nullptr, nullptr,
};

const ltc_hash_descriptor sha3_256_desc = {
    "sha3_256", 21, 32, 64, {1, 3, 14, 3, 2, 53}, 6, keccakDescInit, keccakDescProcess, keccakDescDone,
    nullptr, nullptr,
};

const unsigned mixedStateSize = sizeof(MixedState);

bool registerArchiveHashes() {
  // register_hash finds an identical entry and returns its index, so
  // registering on every archive does not fill the registry.
  bool ok = register_hash(&mixed_desc) != -1;
  ok = register_hash(&sha256_desc) != -1 && ok;
  ok = register_hash(&sha3_256_desc) != -1 && ok;
  return ok;
}

void setParallelHashing(bool enabled) { parallelEnabled.store(enabled, std::memory_order_relaxed); }

}  // namespace crypto
