function n = blas_threads(varargin)
% BLAS_THREADS  The host BLAS's thread count, and the toolbox's rules for it.
%
%   N = BLAS_THREADS()                 the count now (BLASTHREADS in Octave,
%                                      maxNumCompThreads in MATLAB)
%   OLD = BLAS_THREADS(N)              sets it; returns the count before
%   N = BLAS_THREADS('block', Q, MOST) for a block of Q variables: one per
%                                      250 of them, at least one, at most MOST
%   N = BLAS_THREADS('workers', W)     for each of W parallel workers:
%                                      min(now, floor(cores/W)), at least one
%
%   Below 250 variables a block's threads cost more in start-up and
%   synchronisation than they share out (a small problem ran up to 2.7 times
%   slower on all threads than on one); workers and their threads together
%   never oversubscribe the cores.
  octave = exist('OCTAVE_VERSION', 'builtin');
  if nargin == 0 || isnumeric(varargin{1})
    if octave
      n = blasthreads(varargin{:});
    else
      n = maxNumCompThreads(varargin{:});
    end
    return;
  end
  switch varargin{1}
    case 'block'
      [q, most] = deal(varargin{2:3});
      n = max(1, min(most, floor(q / 250)));
    case 'workers'
      if octave
        cores = nproc();
      else
        cores = feature('numcores');
      end
      n = max(1, min(blas_threads(), floor(cores / varargin{2})));
  end
end
