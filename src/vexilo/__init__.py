"""Rotation kernels for 3-D rotations kept as unit quaternions."""
