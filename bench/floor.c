/* The floor of a cold run: lists every directory of a tree, asks for the
 * size of every entry, and reads the first 4 KiB of every regular file of
 * at least the minimal size, with THREADS threads at once. That is more
 * input than a duplicate finder needs before its comparisons, done at the
 * depth a device serves best. It stays on the tree's file system, as a
 * duplicate finder walking one drive does.
 *
 *     floor TREE MIN_SIZE [THREADS]     (THREADS defaults to 16)
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

struct queue {
  pthread_mutex_t guard;
  pthread_cond_t more;
  char **paths;
  size_t count, room;
  unsigned busy;
  long long min_size;
  dev_t device;
  unsigned long files_read;
};

static void push(struct queue *q, char *path) {
  if (q->count == q->room) {
    q->room = q->room ? 2 * q->room : 1024;
    q->paths = realloc(q->paths, q->room * sizeof *q->paths);
  }
  q->paths[q->count++] = path;
  pthread_cond_signal(&q->more);
}

static void read_head(int dir, const char *name) {
  char head[4096];
  const int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  if (pread(fd, head, sizeof head, 0) < 0) perror(name);
  close(fd);
}

static void list(struct queue *q, char *path) {
  DIR *d = opendir(path);
  if (d == NULL) return;
  const int dir = dirfd(d);
  unsigned long read = 0;
  for (struct dirent *e; (e = readdir(d)) != NULL;) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    if (fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode) && st.st_dev == q->device) {
      char *sub = malloc(strlen(path) + strlen(e->d_name) + 2);
      sprintf(sub, "%s/%s", path, e->d_name);
      pthread_mutex_lock(&q->guard);
      push(q, sub);
      pthread_mutex_unlock(&q->guard);
    } else if (S_ISREG(st.st_mode) && st.st_size >= q->min_size) {
      read_head(dir, e->d_name);
      ++read;
    }
  }
  closedir(d);
  pthread_mutex_lock(&q->guard);
  q->files_read += read;
  pthread_mutex_unlock(&q->guard);
}

static void *work(void *arg) {
  struct queue *q = arg;
  pthread_mutex_lock(&q->guard);
  for (;;) {
    while (q->count == 0 && q->busy > 0) pthread_cond_wait(&q->more, &q->guard);
    if (q->count == 0) break;
    char *path = q->paths[--q->count];
    ++q->busy;
    pthread_mutex_unlock(&q->guard);
    list(q, path);
    free(path);
    pthread_mutex_lock(&q->guard);
    if (--q->busy == 0 && q->count == 0) pthread_cond_broadcast(&q->more);
  }
  pthread_mutex_unlock(&q->guard);
  return NULL;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: floor TREE MIN_SIZE [THREADS]\n");
    return 2;
  }
  const unsigned threads = argc > 3 ? (unsigned)atoi(argv[3]) : 16;
  struct stat root;
  if (stat(argv[1], &root) != 0) {
    perror(argv[1]);
    return 2;
  }
  struct queue q = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, NULL, 0, 0, 0, atoll(argv[2]), root.st_dev, 0};
  push(&q, strdup(argv[1]));
  pthread_t *ids = calloc(threads, sizeof *ids);
  for (unsigned i = 0; i < threads; ++i) pthread_create(&ids[i], NULL, work, &q);
  for (unsigned i = 0; i < threads; ++i) pthread_join(ids[i], NULL);
  printf("%lu files read\n", q.files_read);
  free(ids);
  free(q.paths);
  return 0;
}
