/* A model of what survives a power loss, preloaded (LD_PRELOAD) into a program under test: only what was
 * synced. Each time one of two watched files reaches the disk, a copy of it is taken aside; a test that
 * models the power loss puts the copies in place of the files.
 *
 *   KRV_SYNCED_DATA_OF / KRV_SYNCED_DATA_TO   a file written in place (a mapped backing file): its contents
 *       are on disk after an msync(MS_SYNC) of a mapping of it, or an fsync or fdatasync of it;
 *   KRV_SYNCED_NAME_OF / KRV_SYNCED_NAME_TO   a file replaced by a rename (written to a temporary file that is
 *       synced first): the new file is the one on disk once its folder is synced.
 *
 *   KRV_POWER_CUT_WHEN_NAME_HOLDS   a text: the power is cut (the process killed) as soon as a copy of the
 *       replaced file holds it, before the program goes on to its next step.
 *
 * The copy is taken after the sync returned, so it may hold changes made since: the disk takes any page back
 * at any time, so that is a state the disk may be in too. Copies are replaced whole (a rename). */

#define _GNU_SOURCE

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

static pthread_mutex_t copying = PTHREAD_MUTEX_INITIALIZER;

/* Whether the first MiB of the file holds the text. */
static int file_holds(const char* path, const char* text)
{
    static char contents[1 << 20];
    pthread_mutex_lock(&copying);
    const int in = open(path, O_RDONLY | O_CLOEXEC);
    size_t size = 0;
    ssize_t got;
    while (in >= 0 && size < sizeof(contents) && (got = read(in, contents + size, sizeof(contents) - size)) > 0)
        size += (size_t)got;
    if (in >= 0)
        close(in);
    const int holds = memmem(contents, size, text, strlen(text)) != NULL;
    pthread_mutex_unlock(&copying);
    return holds;
}

static void copy_file(const char* from, const char* to)
{
    char part[PATH_MAX];
    if (snprintf(part, sizeof(part), "%s.part", to) >= (int)sizeof(part))
        return;
    pthread_mutex_lock(&copying);
    const int in = open(from, O_RDONLY | O_CLOEXEC);
    const int out = in < 0 ? -1 : open(part, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int ok = out >= 0;
    char buffer[65536];
    for (;;) {
        if (!ok)
            break;
        const ssize_t got = read(in, buffer, sizeof(buffer));
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        ok = write(out, buffer, (size_t)got) == got;
    }
    if (out >= 0)
        ok = close(out) == 0 && ok;
    if (in >= 0)
        close(in);
    if (ok)
        rename(part, to);
    else
        unlink(part);
    pthread_mutex_unlock(&copying);
}

/* The watched path of a variable as the kernel names the file (absolute, links resolved), or NULL. */
static const char* watched(const char* name, char* resolved)
{
    const char* path = getenv(name);
    return path != NULL && realpath(path, resolved) != NULL ? resolved : NULL;
}

static int fd_path(int fd, char* path)
{
    char link[64];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, PATH_MAX - 1);
    if (n <= 0)
        return 0;
    path[n] = '\0';
    return 1;
}

/* Whether addr lies in a mapping of the file at path. */
static int mapped_from(const void* addr, const char* path)
{
    FILE* maps = fopen("/proc/self/maps", "re");
    if (maps == NULL)
        return 0;
    char line[PATH_MAX + 256];
    int found = 0;
    while (!found && fgets(line, sizeof(line), maps) != NULL) {
        uintptr_t start, end;
        int at = 0;
        if (sscanf(line, "%lx-%lx %*s %*s %*s %*s %n", &start, &end, &at) < 2 || at == 0)
            continue;
        char* name = line + at;
        name[strcspn(name, "\n")] = '\0';
        found = (uintptr_t)addr >= start && (uintptr_t)addr < end && strcmp(name, path) == 0;
    }
    fclose(maps);
    return found;
}

static void after_file_sync(int fd)
{
    char path[PATH_MAX];
    char data[PATH_MAX];
    char name[PATH_MAX];
    if (!fd_path(fd, path))
        return;
    if (watched("KRV_SYNCED_DATA_OF", data) != NULL && strcmp(path, data) == 0)
        copy_file(data, getenv("KRV_SYNCED_DATA_TO"));
    if (watched("KRV_SYNCED_NAME_OF", name) != NULL) {
        char* slash = strrchr(name, '/');
        if (slash != NULL && (size_t)(slash - name) == strlen(path) && strncmp(path, name, strlen(path)) == 0) {
            const char* copy = getenv("KRV_SYNCED_NAME_TO");
            copy_file(name, copy);
            const char* cut = getenv("KRV_POWER_CUT_WHEN_NAME_HOLDS");
            if (cut != NULL && *cut != '\0' && file_holds(copy, cut))
                kill(getpid(), SIGKILL);
        }
    }
}

static int (*real_msync)(void*, size_t, int);
static int (*real_fsync)(int);
static int (*real_fdatasync)(int);

__attribute__((constructor)) static void find_real_calls(void)
{
    real_msync = (int (*)(void*, size_t, int))dlsym(RTLD_NEXT, "msync");
    real_fsync = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    real_fdatasync = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
}

int msync(void* addr, size_t length, int flags)
{
    const int rc = real_msync(addr, length, flags);
    char data[PATH_MAX];
    if (rc == 0 && (flags & MS_SYNC) && watched("KRV_SYNCED_DATA_OF", data) != NULL && mapped_from(addr, data))
        copy_file(data, getenv("KRV_SYNCED_DATA_TO"));
    return rc;
}

int fsync(int fd)
{
    const int rc = real_fsync(fd);
    if (rc == 0)
        after_file_sync(fd);
    return rc;
}

int fdatasync(int fd)
{
    const int rc = real_fdatasync(fd);
    if (rc == 0)
        after_file_sync(fd);
    return rc;
}
