#pragma once
// Clang's thread-safety analysis: which lock guards a member, which lock a function expects
// held or taken. Off clang the macros are nothing. A clang build with -Wthread-safety (the
// fuzz tree makes it an error) checks every access; the annotations mean something only on a
// lock type that carries them (platform/mutex.h), not on a bare std::mutex.
#if defined(__clang__)
#define VANTREL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VANTREL_THREAD_ANNOTATION(x)
#endif

// A type that is a lock.
#define CAPABILITY(x) VANTREL_THREAD_ANNOTATION(capability(x))
// An object that holds a lock for its life (a scoped lock).
#define SCOPED_CAPABILITY VANTREL_THREAD_ANNOTATION(scoped_lockable)
// A member read or written only with the lock held.
#define GUARDED_BY(x) VANTREL_THREAD_ANNOTATION(guarded_by(x))
// A pointer member whose target is read or written only with the lock held.
#define PT_GUARDED_BY(x) VANTREL_THREAD_ANNOTATION(pt_guarded_by(x))
// A lock taken only after (before) the ones named, never the other way round.
#define ACQUIRED_AFTER(...) VANTREL_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define ACQUIRED_BEFORE(...) VANTREL_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
// The caller holds the lock (REQUIRES), or does not (EXCLUDES: the function takes it).
#define REQUIRES(...) VANTREL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) VANTREL_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) VANTREL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The function takes (ACQUIRE) or lets go of (RELEASE) the lock; TRY_ACQUIRE when it
// returns the value given.
#define ACQUIRE(...) VANTREL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VANTREL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) VANTREL_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// The function checks at run time that the lock is held; after it the analysis takes it so.
#define ASSERT_CAPABILITY(x) VANTREL_THREAD_ANNOTATION(assert_capability(x))
// The function returns a reference to the lock named.
#define RETURN_CAPABILITY(x) VANTREL_THREAD_ANNOTATION(lock_returned(x))
// Not checked: a function whose locking the analysis cannot follow. Say why where it is used.
#define NO_THREAD_SAFETY_ANALYSIS VANTREL_THREAD_ANNOTATION(no_thread_safety_analysis)
