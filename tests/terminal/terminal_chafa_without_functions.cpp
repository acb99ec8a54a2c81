// A libchafa.so.0 that is a library but holds none of chafa's functions
// but one, for the runs where libchafa is there and cannot be used.
extern "C" void* chafa_term_db_get_default()
{
    return nullptr;
}
