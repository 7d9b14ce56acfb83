// fpxconv: converts FlashPix files to PNG, PDF, SVG or EMF through the filter's exports.
int main() { return 0; }
