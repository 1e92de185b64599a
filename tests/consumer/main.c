/* A tiny C caller of the installed library: it must compile as C against the
 * installed header, link, and run one real call. */
#include <stdio.h>
#include <string.h>

#include <taviro_hdr.h>

static int lines;

static void on_log(int priority, const char *tag, const char *message, void *user) {
  (void)message;
  (void)user;
  if (priority == 6 && strcmp(tag, "taviro") == 0) ++lines;
}

int main(void) {
  hdrParams params;
  memset(&params, 0, sizeof(params));
  hdrSetLogCallback(on_log, NULL);
  hdrSetLogCallback(NULL, NULL);
  printf("taviro-hdr %d.%d.%d, record of %u bytes\n", TAVIRO_HDR_VERSION_MAJOR,
         TAVIRO_HDR_VERSION_MINOR, TAVIRO_HDR_VERSION_PATCH, (unsigned)sizeof(params));
  return lines == 0 ? 0 : 1;
}
