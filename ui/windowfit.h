#pragma once
// Windows of a fixed design on any screen. At the designed size nothing changes; on a
// screen too small for the design (a large scale factor, a small display) the window
// becomes as small as the screen and its content scrolls; a window larger than its
// design (maximised) shows the content centred.

class QWidget;

// For a window whose children sit at fixed places: they move into a content area of
// the designed size inside a scroll area that fills the window. A window laid out by
// a layout keeps it, and only gives up a fixed size the screen cannot hold.
void fitToScreen(QWidget *window);

// Bounds the window's size, and its minimum size, to the room its screen offers.
void boundToScreen(QWidget *window);
