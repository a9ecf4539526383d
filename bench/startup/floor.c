/* The floor of the start-up benchmark: a bare GTK window holding one WebKit web view that loads
 * one page, and nothing else. bench/startup/run.py measures the program against it.
 * Usage: startup_floor URL [CERTIFICATE.pem]  (the certificate is trusted for the host localhost) */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s URL [CERTIFICATE.pem]\n", argv[0]);
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "no display\n");
    return 1;
  }
  WebKitWebContext *context = webkit_web_context_get_default();
  if (argc >= 3) {
    GError *error = NULL;
    GTlsCertificate *certificate = g_tls_certificate_new_from_file(argv[2], &error);
    if (certificate == NULL) {
      fprintf(stderr, "%s: %s\n", argv[2], error->message);
      g_error_free(error);
      return 1;
    }
    webkit_web_context_allow_tls_certificate_for_host(context, certificate, "localhost");
    g_object_unref(certificate);
  }
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Start-up floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1320, 840);
  GtkWidget *view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
