#include "AVCore/Platform/MappedFile.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace avcore::platform {

namespace {

// The mapping the calling thread reads under a guard; plain data, so the fault handler may read it.
struct GuardedRange {
    std::uint8_t* begin;
    std::uint8_t* end;
    MappedFile::State* state;
};
thread_local GuardedRange guarded{nullptr, nullptr, nullptr};

struct sigaction previousBusAction {};

std::size_t pageSize() {
    static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

// A bus error on a guarded mapping (its file lost the page): zero-filled memory takes the page's place
// and the read goes on. Any other bus error goes to the handler that was there before, or ends the
// process as it would have.
void onBusError(int signal, siginfo_t* info, void* context) {
    const auto* address = static_cast<std::uint8_t*>(info->si_addr);
    const GuardedRange range = guarded;
    if (range.state && address >= range.begin && address < range.end) {
        const auto page = reinterpret_cast<std::uintptr_t>(address) & ~(pageSize() - 1);
        void* replaced = ::mmap(reinterpret_cast<void*>(page), pageSize(), PROT_READ,
                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (replaced != MAP_FAILED) {
            range.state->cutShort.store(true, std::memory_order_release);
            return;
        }
    }
    if (previousBusAction.sa_flags & SA_SIGINFO) {
        if (previousBusAction.sa_sigaction) {
            previousBusAction.sa_sigaction(signal, info, context);
            return;
        }
    } else if (previousBusAction.sa_handler != SIG_DFL && previousBusAction.sa_handler != SIG_IGN) {
        previousBusAction.sa_handler(signal);
        return;
    }
    ::signal(SIGBUS, SIG_DFL);
    ::raise(SIGBUS);
}

void installBusHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &previousBusAction);
    });
}

} // namespace

ErrnoOr<MappedFile> MappedFile::map(const RegularFile& file, std::size_t length) {
    if (file.injectedReadError_ != 0) return ErrnoOr<MappedFile>::failure(file.injectedReadError_);
    if (length == 0 || static_cast<std::int64_t>(length) > file.size())
        return ErrnoOr<MappedFile>::failure(EINVAL);
    installBusHandler();
    const std::size_t mappedLength = (length + pageSize() - 1) / pageSize() * pageSize();
    // Populated at once: mapping the pages in one step costs far less than a fault every few pages, which
    // is dear where the page tables are kept by a hypervisor.
    void* memory = ::mmap(nullptr, mappedLength, PROT_READ, MAP_PRIVATE | MAP_POPULATE, file.descriptor(), 0);
    if (memory == MAP_FAILED) return ErrnoOr<MappedFile>::failure(errno);
    ::madvise(memory, mappedLength, MADV_SEQUENTIAL);
    return MappedFile(static_cast<std::uint8_t*>(memory), length, mappedLength);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr))
    , length_(std::exchange(other.length_, 0))
    , mappedLength_(std::exchange(other.mappedLength_, 0))
    , state_(std::move(other.state_)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        unmap();
        data_ = std::exchange(other.data_, nullptr);
        length_ = std::exchange(other.length_, 0);
        mappedLength_ = std::exchange(other.mappedLength_, 0);
        state_ = std::move(other.state_);
    }
    return *this;
}

MappedFile::~MappedFile() {
    unmap();
}

void MappedFile::unmap() {
    if (data_) ::munmap(data_, mappedLength_);
    data_ = nullptr;
    length_ = 0;
    mappedLength_ = 0;
}

MappedFile::Guard::Guard(const MappedFile& mapping) {
    guarded = GuardedRange{mapping.data_, mapping.data_ + mapping.mappedLength_, mapping.state_.get()};
}

MappedFile::Guard::~Guard() {
    guarded = GuardedRange{nullptr, nullptr, nullptr};
}

} // namespace avcore::platform
