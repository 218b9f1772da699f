// Password hashing beside the host's thread. yescrypt is slow on purpose;
// run on the host's one thread, every hash would hold up every caller. A
// small pool of threads does the hashing, and each result comes back to the
// host's thread as an event: finish_hashes() hands the finished jobs to
// their callbacks there, in the order they finished. The jobs touch nothing
// but their own copies of the texts.
#ifndef BBS_HASH_POOL_H
#define BBS_HASH_POOL_H

#include <cstdint>
#include <functional>
#include <string>

namespace bbs {

// What a hash job gives back: the crypt text of the password, or empty when
// hashing failed (a setting the library refuses, no memory).
using HashDone = std::function<void(const std::string &hash)>;

// Starts `threads` workers, at most one a core, at a lowered priority (0:
// hash on the host's thread, when the job is given). Stops the pool there
// was first.
void start_hash_pool(int threads);
// Waits for the jobs in flight and drops every result not yet handed over:
// none of their callbacks runs.
void stop_hash_pool();
// Hashes `password` with `setting` (a stored hash or a fresh salt), then
// calls `done` with the result from finish_hashes() on the host's thread.
void hash_password(const std::string &password, const std::string &setting, HashDone done);
// Runs the callbacks of the finished jobs; the number run.
int finish_hashes();
// Jobs given and not yet handed over.
int hashes_pending();
// Blocks until every job given is finished, running their callbacks (and
// the callbacks of jobs these give), for tests and tools that need an
// answer now.
void wait_for_hashes();
// Called on a worker thread each time a result is ready to be handed over
// (the telnet front end posts finish_hashes() to its event loop). Set it
// while the pool is idle.
void set_hash_waker(std::function<void()> waker);

// Called on the host's thread after finish_hashes() has run the callbacks of
// a batch, for work they leave to be done together. Set it while the pool
// is idle.
void set_after_hashes(std::function<void()> after);

// crypt_r on the calling thread: the hash of `password` with `setting`, or
// empty when it failed.
std::string crypt_text(const std::string &password, const std::string &setting);
// A fresh yescrypt setting with a random salt; empty when none could be made.
std::string new_password_setting();

}  // namespace bbs

#endif
