// radera: the catalogue program. Works on the tables in the working directory.
//
//   radera              the catalogue's windows
//   radera --pdf FILE   writes the catalogue list (title order, no filter) to FILE
//                       and exits: 0 written, 1 failed, 2 empty catalogue
#include "app/pdf_export.h"
#include "app/radera_program.h"

#include <cstring>

int main(int argc, char** argv) {
    const bool pdf = argc == 3 && std::strcmp(argv[1], "--pdf") == 0;
    // Writing the PDF needs fonts but no screen: scripts run it without a display.
    if (pdf && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TRaderaApplication application(argc, argv);
    if (pdf) return WriteCatalogueListPdf(QString::fromLocal8Bit(argv[2]));
    TRaderaProgram program;
    return program.Run();
}
