/*
 * Hands the command line to run_viewer and returns its status.
 */
#include "driver/driver.h"

int main(int argc, char** argv)
{
    return run_viewer(argc, argv);
}
