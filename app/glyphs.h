// The pictures of the main window's tool bar and speed bar buttons, drawn in code
// so that the program carries no image files: simple shapes on a transparent
// background that read at 16 pixels (tool bar) and 32 pixels (speed bar).
#pragma once

#include <QIcon>

enum class TGlyph {
    New,        // a page with a folded corner
    Open,       // an open folder
    Delete,     // a red cross
    Print,      // a printer
    Preview,    // a page under a magnifying glass
    Find,       // a magnifying glass
    Sort,       // lines of falling length with a down arrow
    Filter,     // a funnel
    Help,       // a question mark in a circle
    Catalogue,  // a game disc
    Categories, // stacked folders
    Developers, // two people
};

QIcon DrawGlyph(TGlyph Glyph, int Size);
