/* x_window_picture: the pixels of one X window as the X server holds them (GetImage on the window), as a
 * witness that needs no compositor: XWayland keeps each window's contents, whatever KWin composites with.
 *   x_window_picture WINDOW-ID OUT.ppm
 * Writes a binary PPM; exits 0, or 1 with the reason on stderr. */
#include <stdio.h>
#include <stdlib.h>
#include <xcb/xcb.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: x_window_picture WINDOW-ID OUT.ppm\n");
    return 1;
  }
  xcb_connection_t* c = xcb_connect(NULL, NULL);
  if (xcb_connection_has_error(c)) {
    fprintf(stderr, "x_window_picture: cannot reach the X server\n");
    return 1;
  }
  const xcb_window_t window = (xcb_window_t)strtoul(argv[1], NULL, 0);
  xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), NULL);
  if (!geometry) {
    fprintf(stderr, "x_window_picture: no window %s\n", argv[1]);
    return 1;
  }
  const int width = geometry->width, height = geometry->height;
  xcb_get_image_reply_t* image = xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, width, height, ~0u), NULL);
  const xcb_setup_t* setup = xcb_get_setup(c);
  /* Depth 24 in 32-bit little-endian words, 0x00RRGGBB: what XWayland serves. */
  if (!image || image->depth != 24 || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST ||
      xcb_get_image_data_length(image) < width * height * 4) {
    fprintf(stderr, "x_window_picture: the server sent no 24-bit picture of the window\n");
    return 1;
  }
  const unsigned char* pixels = xcb_get_image_data(image);
  FILE* out = fopen(argv[2], "wb");
  if (!out) {
    perror(argv[2]);
    return 1;
  }
  fprintf(out, "P6\n%d %d\n255\n", width, height);
  for (int i = 0; i < width * height; ++i) {
    const unsigned char rgb[3] = {pixels[4 * i + 2], pixels[4 * i + 1], pixels[4 * i]};
    fwrite(rgb, 1, 3, out);
  }
  free(image);
  free(geometry);
  xcb_disconnect(c);
  return fclose(out) == 0 ? 0 : 1;
}
