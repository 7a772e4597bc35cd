// radera: the catalogue program. Works on the tables in the working directory.
#include "app/radera_program.h"

int main(int argc, char** argv) {
    TRaderaApplication application(argc, argv);
    TRaderaProgram program;
    return program.Run();
}
