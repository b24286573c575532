/* fake_input: keys and pointer moves through KWin's fake input, as a test's user would type and move the
 * mouse (the session must allow it: KWIN_WAYLAND_NO_PERMISSION_CHECKS=1). Each argument is one step:
 *   keys:29+56+86      presses the evdev key codes in order and releases them in reverse
 *   pointer:X,Y        moves the pointer to X,Y of the layout
 * Exits 0 once the compositor has taken every step (a round trip after the last), 1 otherwise.
 *   fake_input --serve FIFO
 * stays connected and takes the steps written to FIFO, one a line; after each it prints "done N" (N counts
 * the steps from 1) or "failed N" on standard output. Its device then stays for the whole session, as a
 * real keyboard and mouse would. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wayland-client.h>

#include "fake-input-client-protocol.h"

static struct org_kde_kwin_fake_input* fake;

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  (void)data;
  if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
    fake = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4);
}

static void global_remove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data;
  (void)registry;
  (void)name;
}

static const struct wl_registry_listener registry_listener = {global, global_remove};

static int keys(const char* list) {
  unsigned codes[16];
  int count = 0;
  for (const char* p = list; *p && count < 16;) {
    char* end;
    codes[count++] = (unsigned)strtoul(p, &end, 10);
    if (end == p) return 0;
    p = *end == '+' ? end + 1 : end;
  }
  for (int i = 0; i < count; ++i) org_kde_kwin_fake_input_keyboard_key(fake, codes[i], 1);
  for (int i = count - 1; i >= 0; --i) org_kde_kwin_fake_input_keyboard_key(fake, codes[i], 0);
  return 1;
}

static int step(const char* text) {
  double x, y;
  if (strncmp(text, "keys:", 5) == 0 && keys(text + 5)) return 1;
  if (sscanf(text, "pointer:%lf,%lf", &x, &y) == 2) {
    org_kde_kwin_fake_input_pointer_motion_absolute(fake, wl_fixed_from_double(x), wl_fixed_from_double(y));
    return 1;
  }
  fprintf(stderr, "fake_input: cannot read step \"%s\"\n", text);
  return 0;
}

static int serve(struct wl_display* display, const char* fifo) {
  /* Opened for writing too, so that the FIFO never reads end-of-file between two writers. */
  const int fd = open(fifo, O_RDWR | O_CLOEXEC);
  FILE* steps = fd < 0 ? NULL : fdopen(fd, "r");
  if (!steps) {
    perror(fifo);
    return 1;
  }
  char line[256];
  for (unsigned n = 1; fgets(line, sizeof line, steps); ++n) {
    line[strcspn(line, "\n")] = '\0';
    const int ok = step(line) && wl_display_roundtrip(display) >= 0;
    printf("%s %u\n", ok ? "done" : "failed", n);
    fflush(stdout);
  }
  return 0;
}

int main(int argc, char** argv) {
  struct wl_display* display = wl_display_connect(NULL);
  if (!display) {
    fprintf(stderr, "fake_input: no Wayland display\n");
    return 1;
  }
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, NULL);
  wl_display_roundtrip(display);
  if (!fake) {
    fprintf(stderr, "fake_input: the compositor offers no org_kde_kwin_fake_input version 4\n");
    return 1;
  }
  org_kde_kwin_fake_input_authenticate(fake, "kestrel tests", "types the keys a user would");
  if (argc == 3 && strcmp(argv[1], "--serve") == 0) return serve(display, argv[2]);
  for (int i = 1; i < argc; ++i)
    if (!step(argv[i])) return 1;
  const int ok = wl_display_roundtrip(display) >= 0;
  org_kde_kwin_fake_input_destroy(fake);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return ok ? 0 : 1;
}
