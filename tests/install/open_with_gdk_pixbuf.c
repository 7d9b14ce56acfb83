/* Opens an image as a GTK program does, through gdk-pixbuf and whatever
   loaders cache and MIME database the system has; prints the loader's format
   name and the size. Used by the package check (scripts/package_check.sh). */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdio.h>

int main(int argc, char** argv)
{
    GError* error = NULL;
    GdkPixbuf* pixbuf;
    GdkPixbufFormat* format;
    gchar* name;
    int width = 0, height = 0;

    if (argc != 2) {
        fprintf(stderr, "usage: %s IMAGE\n", argv[0]);
        return 2;
    }
    pixbuf = gdk_pixbuf_new_from_file(argv[1], &error);
    if (!pixbuf) {
        fprintf(stderr, "%s: %s\n", argv[1], error ? error->message : "no pixbuf");
        return 1;
    }
    format = gdk_pixbuf_get_file_info(argv[1], &width, &height);
    name = format ? gdk_pixbuf_format_get_name(format) : NULL;
    printf("%s %dx%d\n", name ? name : "?", gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf));
    g_free(name);
    g_object_unref(pixbuf);
    return 0;
}
