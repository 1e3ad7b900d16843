#include "app_context.h"

int main(int argc, char** argv)
{
    AppContext context(argc, argv);
    return context.runReportingFailures();
}
