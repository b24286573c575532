// output_layout: arranges KWin's outputs as a user's display settings do, through KWin's own output
// management (kde_output_management_v2): which output is primary (first in the output order) and each
// output's scale.
//   output_layout PRIMARY [NAME=SCALE ...]
// Exits 0 once KWin has applied the layout, 1 with the reason on stderr.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wayland-client.h>

#include "kde-output-device-v2-client-protocol.h"
#include "kde-output-management-v2-client-protocol.h"

enum { kMaxOutputs = 8 };

static struct {
  struct kde_output_management_v2* management;
  unsigned managementVersion;
  struct kde_output_device_v2* devices[kMaxOutputs];
  char names[kMaxOutputs][64];
  int count;
  int answer;  // 0 none yet, 1 applied, -1 failed
} state;

static void Geometry(void* d, struct kde_output_device_v2* o, int32_t x, int32_t y, int32_t w, int32_t h, int32_t s,
                     const char* make, const char* model, int32_t t) {
  (void)d, (void)o, (void)x, (void)y, (void)w, (void)h, (void)s, (void)make, (void)model, (void)t;
}
static void Mode(void* d, struct kde_output_device_v2* o, struct kde_output_device_mode_v2* m) { (void)d, (void)o, (void)m; }
static void Done(void* d, struct kde_output_device_v2* o) { (void)d, (void)o; }
static void Fixed(void* d, struct kde_output_device_v2* o, wl_fixed_t f) { (void)d, (void)o, (void)f; }
static void Text(void* d, struct kde_output_device_v2* o, const char* s) { (void)d, (void)o, (void)s; }
static void Int(void* d, struct kde_output_device_v2* o, int32_t i) { (void)d, (void)o, (void)i; }
static void Uint(void* d, struct kde_output_device_v2* o, uint32_t u) { (void)d, (void)o, (void)u; }
static void Name(void* data, struct kde_output_device_v2* o, const char* name) {
  (void)o;
  snprintf(state.names[(int)(long)data], sizeof state.names[0], "%s", name);
}
// By name: later releases of the protocol add events, which KWin sends only to a later version than ours.
static const struct kde_output_device_v2_listener kDeviceListener = {
    .geometry = Geometry, .current_mode = Mode, .mode = Mode, .done = Done, .scale = Fixed, .edid = Text,
    .enabled = Int, .uuid = Text, .serial_number = Text, .eisa_id = Text, .capabilities = Uint, .overscan = Uint,
    .vrr_policy = Uint, .rgb_range = Uint, .name = Name};

static void Applied(void* d, struct kde_output_configuration_v2* c) { (void)d, (void)c, state.answer = 1; }
static void Failed(void* d, struct kde_output_configuration_v2* c) { (void)d, (void)c, state.answer = -1; }
static const struct kde_output_configuration_v2_listener kConfigurationListener = {.applied = Applied, .failed = Failed};

static void Global(void* d, struct wl_registry* registry, uint32_t id, const char* interface, uint32_t version) {
  (void)d;
  if (strcmp(interface, kde_output_management_v2_interface.name) == 0) {
    state.managementVersion = version < 3 ? version : 3;
    state.management = wl_registry_bind(registry, id, &kde_output_management_v2_interface, state.managementVersion);
  } else if (strcmp(interface, kde_output_device_v2_interface.name) == 0 && state.count < kMaxOutputs && version >= 2) {
    struct kde_output_device_v2* device = wl_registry_bind(registry, id, &kde_output_device_v2_interface, 2);
    kde_output_device_v2_add_listener(device, &kDeviceListener, (void*)(long)state.count);
    state.devices[state.count++] = device;
  }
}
static void GlobalRemove(void* d, struct wl_registry* r, uint32_t id) { (void)d, (void)r, (void)id; }
static const struct wl_registry_listener kRegistryListener = {Global, GlobalRemove};

static struct kde_output_device_v2* Find(const char* name) {
  for (int i = 0; i < state.count; ++i)
    if (strcmp(state.names[i], name) == 0) return state.devices[i];
  return NULL;
}

// KWin makes a mode object for each of an output's modes for this client, which never needs them: they go
// with the process, not one by one (the sanitizer build would count them as leaks).
const char* __asan_default_options(void) { return "detect_leaks=0"; }

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: output_layout PRIMARY [NAME=SCALE ...]\n");
    return 1;
  }
  struct wl_display* display = wl_display_connect(NULL);
  if (!display) {
    fprintf(stderr, "output_layout: cannot connect to the compositor\n");
    return 1;
  }
  wl_registry_add_listener(wl_display_get_registry(display), &kRegistryListener, NULL);
  wl_display_roundtrip(display);  // the globals
  wl_display_roundtrip(display);  // the outputs' names
  if (!state.management || state.managementVersion < 2) {
    fprintf(stderr, "output_layout: KWin offers no kde_output_management_v2 of version 2 or later\n");
    return 1;
  }
  struct kde_output_device_v2* primary = Find(argv[1]);
  if (!primary) {
    fprintf(stderr, "output_layout: no output %s\n", argv[1]);
    return 1;
  }
  struct kde_output_configuration_v2* configuration = kde_output_management_v2_create_configuration(state.management);
  kde_output_configuration_v2_add_listener(configuration, &kConfigurationListener, NULL);
  // KWin takes an output order only whole: the primary first, the others after it in their order.
  if (state.managementVersion >= 3) {
    kde_output_configuration_v2_set_priority(configuration, primary, 1);
    uint32_t next = 2;
    for (int i = 0; i < state.count; ++i)
      if (state.devices[i] != primary) kde_output_configuration_v2_set_priority(configuration, state.devices[i], next++);
  } else
    kde_output_configuration_v2_set_primary_output(configuration, primary);
  for (int i = 2; i < argc; ++i) {
    char name[64];
    double scale = 0;
    if (sscanf(argv[i], "%63[^=]=%lf", name, &scale) != 2 || !Find(name) || scale <= 0) {
      fprintf(stderr, "output_layout: cannot read %s\n", argv[i]);
      return 1;
    }
    kde_output_configuration_v2_scale(configuration, Find(name), wl_fixed_from_double(scale));
  }
  kde_output_configuration_v2_apply(configuration);
  while (state.answer == 0 && wl_display_dispatch(display) >= 0) {
  }
  if (state.answer != 1) {
    fprintf(stderr, "output_layout: KWin %s the layout\n", state.answer < 0 ? "refused" : "closed the connection before it applied");
    return 1;
  }
  wl_display_disconnect(display);
  return 0;
}
