#pragma once
// Placeholder; the .map and .tfw text forms and writers land here.
