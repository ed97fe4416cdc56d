// The task list: loading, pruning and grouping task files into jobs.

#include "taskmanager.h"
