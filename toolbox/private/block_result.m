function out = block_result(in, Z, info, w, lambda1, lambda2)
% BLOCK_RESULT  The result of a PROXNEWTON solve of block IN, as the fit uses it.
%
%   OUT = BLOCK_RESULT(IN, Z, INFO, w, lambda1, lambda2) has the solution Z
%   and info (iterations, converged, residual, gap, status, objective,
%   logdet, lambda2). A certified solve is taken as it is. Otherwise the fit
%   gets the better of the last iterate and the block's start (the caller's,
%   or the diagonal start the solver begins from), by the core's objective
%   at each: never a Theta worse than where the solve began, never one that
%   is not positive definite, never a NaN objective; its objective and gap
%   are stated at lambda2 (see AT_LAMBDA2).
%
%   The solver reports 'diverged' where the iterates grow without bound.
%   That proves no minimiser only where none need exist: the status stays
%   'diverged' (FN:noMinimizer for the caller) unless lambda1 > 0 weighs
%   every off-diagonal entry (or the group penalty with lambda2 > 0 does),
%   or every layer of S is positive definite, and a minimiser exists; such
%   a block is merely uncertified.
  out = struct('Z', Z, 'info', pack(info));
  if out.info.converged
    return;
  end
  out = at_lambda2(in, uncertified(in, out, info, w, lambda1, lambda2), w, lambda1, lambda2);
end

function out = uncertified(in, out, info, w, lambda1, lambda2)
  % The better of the last iterate and the start.
  Z = out.Z;
  if strcmp(info.status, 'diverged')
    if ~minimizer_exists(in, lambda1, lambda2)
      return;
    end
    info.status = 'uncertified';
    out.info.status = info.status;
  end
  whole = positive_definite(Z);
  if info.iterations == 0 && whole && isfinite(info.objective)
    return;
  end
  % The start's own objective, residual and gap, from the core: no step.
  [Z0, info0] = newton_call(in, in.start, w, lambda1, lambda2, 0, '');
  if ~whole || ~(info.objective <= info0.objective)
    info0.iterations = info.iterations;
    info0.status = info.status;
    out = struct('Z', Z0, 'info', pack(info0));
  end
end

function out = at_lambda2(in, out, w, lambda1, lambda2)
  % The core solves at min(lambda2, its fusion bound for this block), which
  % may lie below the fit's lambda2 (the bound of the whole problem), and
  % reports its objective there. Both have the same minimiser, but an
  % uncertified Theta that is not fully fused has another objective at
  % lambda2: more by (lambda2 - info.lambda2) times its fusion term, which
  % the core's objective at lambda2 = 0 gives. The minimum is the same at
  % both, so the gap grows by as much.
  info = out.info;
  if ~(info.lambda2 > 0 && info.lambda2 < lambda2 && isfinite(info.objective))
    return;
  end
  [~, plain] = newton_call(in, out.Z, w, lambda1, 0, 0, '');
  fusion = (info.objective - plain.objective) / info.lambda2;
  if fusion > 0
    more = (lambda2 - info.lambda2) * fusion;
    out.info.objective = info.objective + more;
    out.info.gap = info.gap + more;
  end
end

function b = pack(info)
  b = struct('iterations', info.iterations, 'converged', strcmp(info.status, 'converged'), ...
             'residual', info.residual, 'gap', info.gap, 'status', info.status, ...
             'objective', info.objective, 'logdet', info.logdet, 'lambda2', info.lambda2);
end

function tf = positive_definite(Z)
  tf = true;
  for k = 1:size(Z, 3)
    [~, failed] = chol(Z(:, :, k));
    if failed || ~isequal(Z(:, :, k), Z(:, :, k).')
      tf = false;
      return;
    end
  end
end

function tf = minimizer_exists(in, lambda1, lambda2)
  % Sufficient conditions: a fusion whose limit is zero ('group') with
  % lambda2 > 0, or lambda1 > 0,
  % weighs every off-diagonal entry; or every S_k is positive definite.
  pen = in.penalty;
  tf = ~isempty(pen) && fusion_kind(pen.fusion).bounding && lambda2 > 0;
  if ~tf && lambda1 > 0
    tf = isempty(pen) || isempty(pen.weights);
    if ~tf
      C = pen.weights;
      off = repmat(~eye(size(C, 1)), [1, 1, size(C, 3)]);
      tf = all(C(off) > 0);
    end
  end
  if ~tf
    tf = positive_definite(in.S);
  end
end
