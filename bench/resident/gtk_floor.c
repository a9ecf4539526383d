/* The floor of the second-launch benchmark: a program that initialises GTK (connects to the
 * display) and exits, as fast as any GTK program can start and end. */
#include <gtk/gtk.h>
#include <stdio.h>

int main(int argc, char **argv) {
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "no display\n");
    return 1;
  }
  return 0;
}
