// The window shell over GTK 3 and WebKitGTK 4.1.
