// What the static C and C++ run-times keep for the process on behalf of this
// DLL, given back when the DLL is unloaded, so that a host that loads and
// releases it on every press stays as it was. Linked into Quilmet.Dll only.
//
// Three things would otherwise stay behind with every load:
//  - libstdc++'s emergency pool for exceptions (about 72 kB with 64-bit
//    pointers), taken from msvcrt's heap, which outlives the DLL: freed with
//    __gnu_cxx::__freeres, which exists for exactly this.
//  - GCC's emulated thread-local storage (thread_local, and libstdc++'s
//    exception globals on x86_64) keeps each thread's variables through
//    winpthreads keys. Here they live under a TLS slot of this module's own
//    instead, freed per thread as the thread ends and for all threads at the
//    unload: this definition of __emutls_get_address takes the place of
//    libgcc's.
//  - winpthreads makes state for each thread that calls into it (a pthread_once
//    behind every function-local static, libstdc++'s locale, the i686
//    exception globals): a duplicate of the thread's handle, an event, and one
//    TLS slot for the whole module. It gives them back when a thread ends, but
//    never when the module goes while the thread lives on, as the host's thread
//    does: so at the unload its own thread-detach handling runs for the
//    releasing thread, and the slot it leaves empty is freed. Without this a
//    process runs out of its 1088 TLS slots after about 1,080 presses.

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace __gnu_cxx {
void __freeres() noexcept;
}

// winpthreads' TLS callback, which frees a thread's state on DLL_THREAD_DETACH.
extern "C" const PIMAGE_TLS_CALLBACK __xl_f;

namespace {

// libgcc's control block of one emulated thread-local variable.
struct EmulatedVariable {
    std::uintptr_t size;
    std::uintptr_t align;
    std::uintptr_t index;  // 0 until the variable is first used
    const void* initial;   // null: zero-filled
};

// One thread's variables.
struct ThreadBlock {
    ThreadBlock* next;
    ThreadBlock* previous;
    std::uintptr_t count;
    void** variables;
};

DWORD slot = TLS_OUT_OF_INDEXES;
SRWLOCK lock = SRWLOCK_INIT;
std::uintptr_t variables = 0;
ThreadBlock* blocks = nullptr;

void FreeBlock(ThreadBlock* block)
{
    AcquireSRWLockExclusive(&lock);
    (block->previous ? block->previous->next : blocks) = block->next;
    if (block->next)
        block->next->previous = block->previous;
    ReleaseSRWLockExclusive(&lock);
    for (std::uintptr_t i = 0; i < block->count; ++i)
        _aligned_free(block->variables[i]);
    std::free(block->variables);
    std::free(block);
}

ThreadBlock* ThisThreadsBlock()
{
    // Static constructors may use a thread-local variable before DllMain runs.
    if (__atomic_load_n(&slot, __ATOMIC_ACQUIRE) == TLS_OUT_OF_INDEXES) {
        AcquireSRWLockExclusive(&lock);
        if (slot == TLS_OUT_OF_INDEXES) {
            const DWORD allocated = TlsAlloc();
            if (allocated == TLS_OUT_OF_INDEXES)
                std::abort();
            __atomic_store_n(&slot, allocated, __ATOMIC_RELEASE);
        }
        ReleaseSRWLockExclusive(&lock);
    }
    if (auto* block = static_cast<ThreadBlock*>(TlsGetValue(slot)))
        return block;
    auto* block = static_cast<ThreadBlock*>(std::calloc(1, sizeof(ThreadBlock)));
    if (!block)
        std::abort();
    AcquireSRWLockExclusive(&lock);
    block->next = blocks;
    if (blocks)
        blocks->previous = block;
    blocks = block;
    ReleaseSRWLockExclusive(&lock);
    TlsSetValue(slot, block);
    return block;
}

// Runs winpthreads' handling of a thread's end for this thread and frees the
// TLS slot that it empties: the one slot winpthreads keeps its state in.
void EndThreadingStateOfThisThread(HINSTANCE module)
{
    constexpr DWORD kSlots = TLS_MINIMUM_AVAILABLE + 1024;
    static void* before[kSlots];
    for (DWORD i = 0; i < kSlots; ++i)
        before[i] = TlsGetValue(i);
    __xl_f(module, DLL_THREAD_DETACH, nullptr);
    for (DWORD i = 0; i < kSlots; ++i) {
        if (i != slot && before[i] != nullptr && TlsGetValue(i) == nullptr)
            TlsFree(i);
    }
}

}  // namespace

extern "C" void* __emutls_get_address(void* control)
{
    auto* variable = static_cast<EmulatedVariable*>(control);
    std::uintptr_t index = __atomic_load_n(&variable->index, __ATOMIC_ACQUIRE);
    if (index == 0) {
        AcquireSRWLockExclusive(&lock);
        index = variable->index;
        if (index == 0) {
            index = ++variables;
            __atomic_store_n(&variable->index, index, __ATOMIC_RELEASE);
        }
        ReleaseSRWLockExclusive(&lock);
    }
    ThreadBlock* block = ThisThreadsBlock();
    if (index > block->count) {
        const std::uintptr_t count = index + 16;
        auto* grown = static_cast<void**>(std::realloc(block->variables, count * sizeof(void*)));
        if (!grown)
            std::abort();
        std::memset(grown + block->count, 0, (count - block->count) * sizeof(void*));
        block->variables = grown;
        block->count = count;
    }
    void*& storage = block->variables[index - 1];
    if (!storage) {
        const std::uintptr_t align = variable->align < sizeof(void*) ? sizeof(void*) : variable->align;
        storage = _aligned_malloc(variable->size, align);
        if (!storage)
            std::abort();
        if (variable->initial)
            std::memcpy(storage, variable->initial, variable->size);
        else
            std::memset(storage, 0, variable->size);
    }
    return storage;
}

namespace {

// Gives everything back once the module's static objects are gone: it is
// constructed before all of them, so it is destroyed after all of them.
class Residue {
public:
    ~Residue()
    {
        // At the process's end nothing needs giving back.
        if (!unloading)
            return;
        EndThreadingStateOfThisThread(module);
        while (blocks)
            FreeBlock(blocks);
        if (slot != TLS_OUT_OF_INDEXES)
            TlsFree(slot);
        __gnu_cxx::__freeres();
    }

    HINSTANCE module = nullptr;
    bool unloading = false;
};

Residue residue __attribute__((init_priority(101)));

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved)
{
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        residue.module = module;
        break;
    case DLL_THREAD_DETACH:
        if (slot == TLS_OUT_OF_INDEXES)
            break;
        if (auto* block = static_cast<ThreadBlock*>(TlsGetValue(slot))) {
            TlsSetValue(slot, nullptr);
            FreeBlock(block);
        }
        break;
    case DLL_PROCESS_DETACH:
        // Released by FreeLibrary, not ended with the process; the static
        // objects' destructors run after this.
        residue.unloading = reserved == nullptr;
        break;
    default:
        break;
    }
    return TRUE;
}
