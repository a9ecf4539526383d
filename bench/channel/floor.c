/* The floor of the channel benchmark: one GTK window with one WebKit web view on a page, and a
 * custom scheme "floor" that answers every request at once with the JSON text null. It is
 * registered the way the program's command channel is (secure, CORS-enabled, the caller's Origin
 * echoed back), so a page's fetch to it costs what any channel built on a scheme must pay.
 * Usage: channel_floor URL CERTIFICATE.pem HOST  (the certificate is trusted for HOST) */
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char ANSWER[] = "null";

static void on_floor_request(WebKitURISchemeRequest *request, gpointer data) {
  (void)data;
  SoupMessageHeaders *in = webkit_uri_scheme_request_get_http_headers(request);
  const char *origin = in != NULL ? soup_message_headers_get_one(in, "Origin") : NULL;
  SoupMessageHeaders *out = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(out, "Cache-Control", "no-store");
  if (origin != NULL) {
    soup_message_headers_append(out, "Access-Control-Allow-Origin", origin);
    soup_message_headers_append(out, "Vary", "Origin");
  }
  soup_message_headers_append(out, "Access-Control-Allow-Methods", "POST");
  soup_message_headers_append(out, "Access-Control-Allow-Headers", "Content-Type, Floor-Key, Floor-Command");

  GInputStream *stream = g_memory_input_stream_new_from_data(ANSWER, (gssize)strlen(ANSWER), NULL);
  WebKitURISchemeResponse *response = webkit_uri_scheme_response_new(stream, (gint64)strlen(ANSWER));
  webkit_uri_scheme_response_set_status(response, 200, NULL);
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  webkit_uri_scheme_response_set_http_headers(response, out); /* takes the headers */
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s URL CERTIFICATE.pem HOST\n", argv[0]);
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "no display\n");
    return 1;
  }
  WebKitWebContext *context = webkit_web_context_get_default();
  GError *error = NULL;
  GTlsCertificate *certificate = g_tls_certificate_new_from_file(argv[2], &error);
  if (certificate == NULL) {
    fprintf(stderr, "%s: %s\n", argv[2], error->message);
    g_error_free(error);
    return 1;
  }
  webkit_web_context_allow_tls_certificate_for_host(context, certificate, argv[3]);
  g_object_unref(certificate);

  webkit_web_context_register_uri_scheme(context, "floor", on_floor_request, NULL, NULL);
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "floor");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "floor");

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Channel floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1320, 840);
  GtkWidget *view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
