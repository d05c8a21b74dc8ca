function threads = worker_threads(workers)
% WORKER_THREADS  BLAS threads for each of WORKERS workers: min(current,
% floor(cores/WORKERS)), at least one, so that workers and BLAS threads do
% not oversubscribe the cores.
  if exist('OCTAVE_VERSION', 'builtin')
    cores = nproc();
    current = blasthreads();
  else
    cores = feature('numcores');
    current = maxNumCompThreads();
  end
  threads = max(1, min(current, floor(cores / workers)));
end
