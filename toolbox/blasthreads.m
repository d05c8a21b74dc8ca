function varargout = blasthreads(varargin)
% BLASTHREADS  Read or set the thread count of the BLAS the host runs on.
%
%   N = BLASTHREADS() is the number of threads the host's BLAS and LAPACK
%   use for one call.
%   OLD = BLASTHREADS(N) sets it to N (a whole number, 1 to 4096) and
%   returns the count before.
%   [N, LIBRARY] = BLASTHREADS(...) also names the library found:
%   'openblas', 'mkl' or 'single-threaded' (the reference BLAS, or a BLAS
%   whose threads cannot be set; N is then 1 and setting it does nothing).
%
%   FUSED_PRECISION uses it to keep parallel workers and BLAS threads from
%   oversubscribing the cores. The library is the one loaded into the
%   host process (on Debian, Octave's BLAS is chosen by the alternatives
%   system: OpenBLAS when libopenblas0-pthread is installed). In MATLAB,
%   maxNumCompThreads does the same.
%
%   Errors: blasthreads:nargin (more than 1 input), blasthreads:nargout
%   (more than 2 outputs), blasthreads:notRealScalar and
%   blasthreads:badCount (N not a whole number in 1..4096).
%
%   See also FUSED_PRECISION, MAXNUMCOMPTHREADS.

  error('blasthreads:notBuilt', ...
        'blasthreads is not built: run build_plugins (or make test) first.');
end
