/* The floor of reading every file that shares its size with another once:
 * open it by its whole path, read its first 4 KiB, close it. The tree is
 * walked first (untimed) to list those files; then they are read in ORDER,
 * "walk" (the order the walk found them) or "size" (by size, largest first,
 * and within a size the one found last first, as the comparisons take
 * them), by THREADS threads taking runs of 256 files in turn. Prints the
 * seconds the reads took. It stays on the tree's file system.
 *
 *     open_order TREE MIN_SIZE ORDER THREADS [cold]
 *
 * With "cold" (as root), the files' data is dropped from the page cache
 * between the walk and the reads, and what the walk learnt of the inodes is
 * kept: the reads meet the device, as the first reads of a cold run do
 * after its walk.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <ftw.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

struct file {
  char *path;
  long long size;
  size_t found;
};

static struct file *files;
static size_t count, room;
static long long min_size;
static atomic_size_t next_run;

static int take(const char *path, const struct stat *st, int kind, struct FTW *at) {
  (void)at;
  if (kind != FTW_F || !S_ISREG(st->st_mode) || st->st_size < min_size) return 0;
  if (count == room) {
    room = room ? 2 * room : 65536;
    files = realloc(files, room * sizeof *files);
  }
  files[count] = (struct file){strdup(path), st->st_size, count};
  ++count;
  return 0;
}

static int by_size(const void *a, const void *b) {
  const struct file *x = a, *y = b;
  if (x->size != y->size) return x->size > y->size ? -1 : 1;
  return x->found > y->found ? -1 : x->found < y->found;
}

static int by_found(const void *a, const void *b) {
  const struct file *x = a, *y = b;
  return x->found < y->found ? -1 : x->found > y->found;
}

static void *work(void *unused) {
  (void)unused;
  char head[4096];
  for (;;) {
    const size_t from = atomic_fetch_add(&next_run, 256);
    if (from >= count) return NULL;
    const size_t to = from + 256 < count ? from + 256 : count;
    for (size_t i = from; i < to; ++i) {
      const int fd = open(files[i].path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      if (read(fd, head, sizeof head) < 0) perror(files[i].path);
      close(fd);
    }
  }
}

int main(int argc, char **argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: open_order TREE MIN_SIZE walk|size THREADS\n");
    return 2;
  }
  min_size = atoll(argv[2]);
  const unsigned threads = (unsigned)atoi(argv[4]);
  if (nftw(argv[1], take, 64, FTW_PHYS | FTW_MOUNT) != 0) return 2;
  /* Only the sizes of two files or more, in the order the comparisons take them. */
  qsort(files, count, sizeof *files, by_size);
  size_t kept = 0;
  for (size_t i = 0; i < count;) {
    size_t end = i + 1;
    while (end < count && files[end].size == files[i].size) ++end;
    if (end - i >= 2) {
      memmove(files + kept, files + i, (end - i) * sizeof *files);
      kept += end - i;
    } else {
      free(files[i].path);
    }
    i = end;
  }
  count = kept;
  if (strcmp(argv[3], "walk") == 0) qsort(files, count, sizeof *files, by_found);
  if (argc > 5 && strcmp(argv[5], "cold") == 0) {
    sync();
    FILE *caches = fopen("/proc/sys/vm/drop_caches", "w");
    if (caches == NULL || fputs("1\n", caches) < 0 || fclose(caches) != 0) {
      perror("/proc/sys/vm/drop_caches");
      return 2;
    }
  }
  struct timespec began, ended;
  clock_gettime(CLOCK_MONOTONIC, &began);
  pthread_t *ids = calloc(threads, sizeof *ids);
  for (unsigned i = 0; i < threads; ++i) pthread_create(&ids[i], NULL, work, NULL);
  for (unsigned i = 0; i < threads; ++i) pthread_join(ids[i], NULL);
  clock_gettime(CLOCK_MONOTONIC, &ended);
  printf("%zu files, %s order, %u threads: %.2f s\n", count, argv[3], threads,
         (double)(ended.tv_sec - began.tv_sec) + (double)(ended.tv_nsec - began.tv_nsec) / 1e9);
  free(ids);
  return 0;
}
