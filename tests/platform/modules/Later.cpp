// A library no folder of the loader holds until a test puts it in one.
extern "C" __attribute__((visibility("default"))) int vigla_later()
{
    return 0;
}
