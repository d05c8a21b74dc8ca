function old = blas_threads(n)
% BLAS_THREADS  The host BLAS's thread count; with N, set it and return the
% count before (BLASTHREADS in Octave, maxNumCompThreads in MATLAB).
  octave = exist('OCTAVE_VERSION', 'builtin');
  if nargin < 1
    if octave
      old = blasthreads();
    else
      old = maxNumCompThreads();
    end
    return;
  end
  if octave
    old = blasthreads(n);
  else
    old = maxNumCompThreads(n);
  end
end
