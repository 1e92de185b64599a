/* Declarations being built; merged into taviro_hdr.h when done. */
